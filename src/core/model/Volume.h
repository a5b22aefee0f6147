#pragma once

#include "core/model/VolumeOptions.h"
#include "core/model/VolumeSize.h"
#include "util/DateTime.h"
#include "util/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The registered definition of one RAM-backed folder. A plain value; identified by `id()`.
// The mount path is kept in its canonical form (`withoutTrailingSlash`) on every way in. Dates
// are milliseconds, the resolution of every stored form, so a volume equals its stored copy.
class Volume {
 public:
  // Memberwise, in the order of the stored form; the mount path is normalised on the way in.
  Volume(Uuid id, VolumeSize size, std::string_view mountPath, std::optional<std::string> customName = std::nullopt,
         VolumeOptions options = {}, std::optional<std::string> mountPathBookmark = std::nullopt,
         std::optional<Timestamp> unmountedAt = std::nullopt, std::optional<Timestamp> mountedAt = std::nullopt);

  [[nodiscard]] const Uuid& id() const { return id_; }
  [[nodiscard]] const std::string& mountPath() const { return mountPath_; }
  void setMountPath(std::string_view path);

  VolumeSize size;
  std::optional<std::string> customName;
  VolumeOptions options;
  // Opaque bookmark bytes of the mount-path folder.
  std::optional<std::string> mountPathBookmark;
  std::optional<Timestamp> unmountedAt;
  std::optional<Timestamp> mountedAt;

  [[nodiscard]] std::int64_t sizeInMB() const { return size.megabytes(); }
  // "512 MB", "2 GB".
  [[nodiscard]] std::string sizeLabel() const { return size.displayText(); }
  // The custom name when present and not empty, else the mount folder's own name ("/" for the root).
  [[nodiscard]] std::string name() const;
  // "ram://" and the name, percent-encoded with the characters a URL host allows.
  [[nodiscard]] std::string url() const;
  // "file://" and the mount path, percent-encoded as a URL path; always a usable file URL.
  [[nodiscard]] std::string mountPathUrl() const;

  // The name inside a "ram://" link, percent-escapes decoded (kept as they are when they do not
  // decode); none when the text is not such a link or nothing follows the scheme.
  [[nodiscard]] static std::optional<std::string> name(std::string_view urlText);
  [[nodiscard]] static bool shouldIgnoreFile(std::string_view fileName);
  // Case-insensitive by Unicode case folding.
  [[nodiscard]] static bool namesMatch(std::string_view a, std::string_view b);
  [[nodiscard]] static bool isNameTaken(std::string_view name, const std::vector<std::string>& existingNames);
  // The name, or the first of "name-2", "name-3", ... that no existing name matches.
  [[nodiscard]] static std::string uniqueName(std::string_view name, const std::vector<std::string>& existingNames);

  // Entries of a mounted volume that are never user content.
  [[nodiscard]] static const std::set<std::string, std::less<>>& hiddenFilesToBeIgnored();
  [[nodiscard]] static const std::set<std::string, std::less<>>& systemDirectoriesToBeIgnored();
  [[nodiscard]] static const std::set<std::string, std::less<>>& filesToBeIgnored();
  [[nodiscard]] static const std::vector<std::string>& systemFilePrefixes();
  [[nodiscard]] static const std::vector<std::string>& systemFileExcludeGlobs();
  static constexpr std::string_view urlScheme = "ram://";

  // The JSON form used by the legacy repository file and the helper's read child. Throws
  // JsonShapeError on a missing required key or a wrongly typed value; a date text that is not
  // ISO 8601 with fractional seconds reads as no date.
  [[nodiscard]] static Volume fromJson(const nlohmann::json& json);
  [[nodiscard]] nlohmann::json toJson() const;

  bool operator==(const Volume&) const = default;

 private:
  Uuid id_;
  std::string mountPath_;
};

// The last component of a path read as a file path: "/a/b" gives "b", "/" gives "/".
[[nodiscard]] std::string lastPathComponent(std::string_view path);

}  // namespace tolvane
