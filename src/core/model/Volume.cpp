/*
 * Builds a volume from arguments or JSON, derives its name and links, and answers questions about
 * names and file names. JSON input is checked key by key and then goes through the constructor, so
 * both ways in share the same normalisation of the mount path. The name is computed on demand from
 * the custom name or that path, so it follows a change of either. The ignore lists are shared
 * constants, built on first use.
 */
#include "core/model/Volume.h"

#include "core/model/PathNormalizer.h"
#include "util/Base64.h"
#include "util/CaseFold.h"
#include "util/NumberFormat.h"
#include "util/PercentDecoding.h"
#include "util/PercentEncoding.h"
#include "util/StrictJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tolvane {
namespace {

std::optional<Timestamp> readDate(const nlohmann::json& json, std::string_view key) {
  const auto text = json::optional<std::string>(json, key);
  if (!text) return std::nullopt;
  return parseIso8601(*text);
}

}  // namespace

// Trailing slashes go first, so "/a/b//" gives "b". The loop keeps the last character, which turns
// "//" into "/". A text without a slash comes back whole, an empty one empty.
std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Volume::Volume(Uuid id, VolumeSize size, std::string_view mountPath, std::optional<std::string> customName,
               VolumeOptions options, std::optional<std::string> mountPathBookmark,
               std::optional<Timestamp> unmountedAt, std::optional<Timestamp> mountedAt)
    : size(size),
      customName(std::move(customName)),
      options(std::move(options)),
      mountPathBookmark(std::move(mountPathBookmark)),
      unmountedAt(unmountedAt),
      mountedAt(mountedAt),
      id_(id),
      mountPath_(withoutTrailingSlash(mountPath)) {}

// VolumeRef::resolveRef compares mount paths byte for byte with a path that has no trailing slash,
// so one stored with it would not be found.
void Volume::setMountPath(std::string_view path) { mountPath_ = withoutTrailingSlash(path); }

std::string Volume::name() const {
  // An empty custom name counts as none here, yet toJson still writes it, so a stored copy stays
  // equal.
  if (customName && !customName->empty()) return *customName;
  return lastPathComponent(mountPath_);
}

std::string Volume::url() const { return std::string(urlScheme) + percentEncode(name(), kUrlHostAllowedCharacters); }

std::string Volume::mountPathUrl() const { return fileUrl(mountPath_); }

std::optional<std::string> Volume::name(std::string_view urlText) {
  if (!urlText.starts_with(urlScheme)) return std::nullopt;
  const auto rest = urlText.substr(urlScheme.size());
  if (rest.empty()) return std::nullopt;
  return percentDecode(rest).value_or(std::string(rest));
}

const std::set<std::string, std::less<>>& Volume::hiddenFilesToBeIgnored() {
  static const std::set<std::string, std::less<>> names{".VolumeIcon.icns"};
  return names;
}

const std::set<std::string, std::less<>>& Volume::systemDirectoriesToBeIgnored() {
  static const std::set<std::string, std::less<>> names{".fseventsd", ".Trashes", ".Spotlight-V100",
                                                        ".TemporaryItems"};
  return names;
}

const std::set<std::string, std::less<>>& Volume::filesToBeIgnored() {
  // `auto` makes `all` a copy, so the insert leaves the hidden-file set alone. Calling the two
  // functions, not reading globals, ensures their sets exist before they are merged.
  static const std::set<std::string, std::less<>> names = [] {
    auto all = hiddenFilesToBeIgnored();
    all.insert(systemDirectoriesToBeIgnored().begin(), systemDirectoriesToBeIgnored().end());
    return all;
  }();
  return names;
}

const std::vector<std::string>& Volume::systemFilePrefixes() {
  static const std::vector<std::string> prefixes{".com.apple."};
  return prefixes;
}

// The same rule as systemFilePrefixes in glob form; change both together, or users of the globs
// and shouldIgnoreFile will disagree.
const std::vector<std::string>& Volume::systemFileExcludeGlobs() {
  static const std::vector<std::string> globs{".com.apple.*"};
  return globs;
}

bool Volume::shouldIgnoreFile(std::string_view fileName) {
  // Expects a bare entry name: "/x/.Trashes" matches neither test. Unlike volume names, file names
  // are compared with case.
  if (filesToBeIgnored().contains(fileName)) return true;
  return std::ranges::any_of(systemFilePrefixes(), [&](const std::string& prefix) { return fileName.starts_with(prefix); });
}

bool Volume::namesMatch(std::string_view a, std::string_view b) { return equalsIgnoringCase(a, b); }

bool Volume::isNameTaken(std::string_view name, const std::vector<std::string>& existingNames) {
  // An empty name is never taken, so uniqueName hands it back unchanged.
  if (name.empty()) return false;
  return std::ranges::any_of(existingNames, [&](const std::string& existing) { return namesMatch(existing, name); });
}

std::string Volume::uniqueName(std::string_view name, const std::vector<std::string>& existingNames) {
  if (!isNameTaken(name, existingNames)) return std::string(name);
  // Each existing name rules out at most one candidate, so this ends within size() + 1 steps.
  for (std::int64_t counter = 2;; ++counter) {
    // The number goes after the whole name: with "Disk" and "disk-2" present, "Disk" becomes
    // "Disk-3"; a taken "Disk-2" is first tried as "Disk-2-2".
    auto candidate = std::string(name) + "-" + formatInteger(counter);
    if (!isNameTaken(candidate, existingNames)) return candidate;
  }
}

Volume Volume::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) throw JsonShapeError("volume is not an object");
  const auto idText = json::required<std::string>(json, "id");
  const auto id = Uuid::parse(idText);
  if (!id) throw JsonShapeError("id is not a UUID: " + idText);

  const auto sizeIt = json.find("size");
  if (sizeIt == json.end() || sizeIt->is_null()) throw JsonShapeError("missing key size");
  if (!sizeIt->is_object()) throw JsonShapeError("size is not an object");
  const auto size = VolumeSize::fromJson(*sizeIt);

  const auto mountPath = json::required<std::string>(json, "mountPath");
  auto customName = json::optional<std::string>(json, "customName");

  const auto optionsIt = json.find("options");
  // Only absence is handled here; VolumeOptions::fromJson itself rejects a value that is not an
  // object.
  if (optionsIt == json.end() || optionsIt->is_null()) throw JsonShapeError("missing key options");
  auto options = VolumeOptions::fromJson(*optionsIt);

  std::optional<std::string> bookmark;
  if (auto text = json::optional<std::string>(json, "mountPathBookmark")) {
    bookmark = base64Decode(*text);
    // A bookmark that does not decode fails the whole volume, whereas an unreadable date is merely
    // dropped.
    if (!bookmark) throw JsonShapeError("mountPathBookmark is not Base64");
  }

  const auto unmountedAt = readDate(json, "unmountedAt");
  const auto mountedAt = readDate(json, "mountedAt");
  return Volume(*id, size, mountPath, std::move(customName), std::move(options), std::move(bookmark), unmountedAt,
                mountedAt);
}

nlohmann::json Volume::toJson() const {
  nlohmann::json json{
      {"id", id_.string()},
      {"size", size.toJson()},
      {"mountPath", mountPath_},
      {"options", options.toJson()},
  };
  // Fields without a value are left out, not written as null; fromJson reads the absent key as
  // none again.
  if (customName) json["customName"] = *customName;
  if (mountPathBookmark) json["mountPathBookmark"] = base64Encode(*mountPathBookmark);
  if (unmountedAt) json["unmountedAt"] = iso8601String(*unmountedAt);
  if (mountedAt) json["mountedAt"] = iso8601String(*mountedAt);
  return json;
}

}  // namespace tolvane
