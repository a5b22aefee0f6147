#pragma once

#include "core/model/ProcessContext.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The user's settings shared by the app and the tool: one JSON object of keys and values in
// "<config home>/Tolvane/preferences.json". Every read takes the file as it is on disk now, so a
// change made by the other program is seen at the next read. Writers serialise through an
// exclusive `flock` on a side lock file and replace the file atomically (temporary file in the
// same folder, fsync, rename, folder fsync), so a reader never sees half a file and two writers
// never lose each other's keys.
class SharedPreferences {
 public:
  static constexpr std::string_view kFolderName = "Tolvane";
  static constexpr std::string_view kFileName = "preferences.json";

  explicit SharedPreferences(std::filesystem::path file);
  // The file at its default place for the running process.
  [[nodiscard]] static SharedPreferences standard(const ProcessContext& context = ProcessContext::current());

  // $XDG_CONFIG_HOME when it is an absolute path, else "<home>/.config", then
  // "Tolvane/preferences.json". None when the process has no home.
  [[nodiscard]] static std::optional<std::filesystem::path> defaultPath(const ProcessContext& context);

  // The stored value; none when the key, the file or a readable JSON object is missing.
  [[nodiscard]] std::optional<nlohmann::json> value(std::string_view key) const;
  // The stored Boolean; none when absent or not a Boolean.
  [[nodiscard]] std::optional<bool> boolValue(std::string_view key) const;
  // The whole object (empty when the file is missing or unreadable).
  [[nodiscard]] nlohmann::json load() const;

  // Throw std::system_error when the folder, the lock or the file cannot be written.
  void setValue(std::string_view key, nlohmann::json value);
  void removeValue(std::string_view key);
  // One locked read-modify-write of the whole object. A file that is not a JSON object is
  // replaced; its bytes are kept beside it as "preferences.json.corrupt" first.
  void update(const std::function<void(nlohmann::json& object)>& change);

  [[nodiscard]] const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace tolvane
