#pragma once

#include "async/Task.h"
#include "cli/CommandLine.h"
#include "core/model/Volume.h"
#include "core/model/VolumeCapacity.h"
#include "frontend/RemoteStorage.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::cli::InfoCommand {

// The remote store is in use only when sync is on, remote storage is chosen and configured.
[[nodiscard]] bool usesRemoteStorage(const VolumeOptions& options);
// The build's remote-storage feature switch (on unless the build sets it to "0" or empty).
[[nodiscard]] bool featureRemoteStorageEnabled();

// One JSON object: sorted keys, two-space indentation, `"key" : value`, every "/" written "\/",
// no newline after the closing brace. Keys: url, name, mountPath, size, sizeInMB, mounted,
// options{7}, capacity{4} (only with a capacity), storage{location, provider (remote only),
// providerSettings}. Throws std::invalid_argument when a text is not UTF-8.
[[nodiscard]] std::string renderJSON(const Volume& volume, bool mounted, const std::optional<VolumeCapacity>& capacity,
                                     bool remoteStorageFeature = featureRemoteStorageEnabled());
// The "FIELD" / "VALUE" table for people.
[[nodiscard]] std::string renderTable(const Volume& volume, bool mounted, const std::optional<VolumeCapacity>& capacity,
                                      bool remoteStorageFeature = featureRemoteStorageEnabled());

using SettingRows = std::vector<std::pair<std::string, std::string>>;
// The non-empty field values sorted by key, each under the label the provider gives that key
// (secret fields never lend their label), else under the key itself.
[[nodiscard]] SettingRows providerSettings(const std::optional<RemoteStorageProviderDescriptor>& provider,
                                           const std::map<std::string, std::string>& fieldValues);
// The same with the provider looked up in the installed catalogue by exact id.
[[nodiscard]] SettingRows providerSettings(std::string_view providerId, const std::map<std::string, std::string>& fieldValues);

// The JSON form above for any value nlohmann holds (objects, arrays, strings, integers, booleans,
// null). Floating-point numbers are written as nlohmann writes them.
[[nodiscard]] std::string serializeSortedPretty(const nlohmann::json& value);

// `tolvane info <ref> [--json]`: resolves the reference (no match: message and status 1), probes the
// mount point and, when mounted, the capacity, and prints one rendering. 0 otherwise.
async::Task<int> execute(InfoOptions options, ParsedCommand command);

}  // namespace tolvane::cli::InfoCommand
