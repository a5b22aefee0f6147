#pragma once

#include "core/model/RemoteStorageProviderDescriptor.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvane {

// The catalogue of remote storage providers, read from the resource "RemoteProviders.json".
namespace RemoteProviders {

inline constexpr std::string_view resourceFileName = "RemoteProviders.json";

// The catalogue in resource order, loaded once per process (safe against concurrent first use)
// from the first resource directory (ResourceLocator) whose file can be read; empty when none can.
[[nodiscard]] const std::vector<RemoteStorageProviderDescriptor>& all();
// The first descriptor whose id equals `id` exactly (case-sensitive).
[[nodiscard]] std::optional<RemoteStorageProviderDescriptor> descriptor(std::string_view id);
// What a user typed: trimmed, then an exact id, else the first display name or rclone provider
// name equal to it ignoring case.
[[nodiscard]] std::optional<RemoteStorageProviderDescriptor> resolve(std::string_view text);

// The pieces of the above, over a given catalogue.
// A JSON array of descriptors; an entry that does not decode is dropped, anything but an array
// (not JSON at all, an empty text) gives the empty catalogue.
[[nodiscard]] std::vector<RemoteStorageProviderDescriptor> decodeCatalogue(std::string_view bytes);
// The catalogue in the first of `directories` whose "RemoteProviders.json" can be read.
[[nodiscard]] std::vector<RemoteStorageProviderDescriptor> loadCatalogue(
    const std::vector<std::filesystem::path>& directories);
[[nodiscard]] std::optional<RemoteStorageProviderDescriptor> descriptor(
    const std::vector<RemoteStorageProviderDescriptor>& catalogue, std::string_view id);
[[nodiscard]] std::optional<RemoteStorageProviderDescriptor> resolve(
    const std::vector<RemoteStorageProviderDescriptor>& catalogue, std::string_view text);

}  // namespace RemoteProviders
}  // namespace tolvane
