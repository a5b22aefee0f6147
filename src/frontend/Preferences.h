#pragma once

#include "core/model/ProcessContext.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace tolvane::frontend {

// The user's settings the app and the tool share: one JSON object in
// "<config home>/Tolvane/preferences.json". Every read takes the file as it is on disk now, so the
// other program's change is seen at the next read; writers take the file's lock and replace it
// atomically, so a reader never sees half a file and two writers never lose each other's keys.
class PreferencesFile {
 public:
  explicit PreferencesFile(std::filesystem::path file) : file_(std::move(file)) {}
  // The file at its default place for the running process.
  [[nodiscard]] static PreferencesFile standard(const ProcessContext& context = ProcessContext::current());
  // $XDG_CONFIG_HOME when it is an absolute path, else "<home>/.config", then
  // "Tolvane/preferences.json". None when the process has no home.
  [[nodiscard]] static std::optional<std::filesystem::path> defaultPath(const ProcessContext& context);

  // The stored value; none when the key, the file or a readable JSON object is missing.
  [[nodiscard]] std::optional<nlohmann::json> value(std::string_view key) const;
  // The stored Boolean; none when absent or not a Boolean.
  [[nodiscard]] std::optional<bool> boolValue(std::string_view key) const;
  // One locked read-modify-write of the whole object (a file that is no JSON object is kept beside
  // it as "preferences.json.corrupt" and replaced). Throws std::system_error when the folder, the
  // lock or the file cannot be written.
  void update(const std::function<void(nlohmann::json& object)>& change) const;

  [[nodiscard]] const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace tolvane::frontend
