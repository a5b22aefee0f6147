/*
 * Finds provider descriptors for remote storage in a JSON catalogue. The first readable resource
 * file is decoded into a list, and lookups scan that list in order and return copies. The
 * functions that take a catalogue do the work; the short overloads feed them the one list that
 * all() keeps for the life of the process.
 */
#include "core/remote/RemoteProviders.h"

#include "core/remote/ResourceLocator.h"
#include "util/CaseFold.h"
#include "util/FileIO.h"
#include "util/StrictJson.h"
#include "util/Strings.h"

#include <nlohmann/json.hpp>

namespace tolvane::RemoteProviders {

std::vector<RemoteStorageProviderDescriptor> decodeCatalogue(std::string_view bytes) {
  // With exceptions off, a parse error yields a discarded value, which is not an array and so ends
  // in the empty list.
  const auto document = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (!document.is_array()) return {};
  std::vector<RemoteStorageProviderDescriptor> catalogue;
  for (const auto& entry : document) {
    try {
      catalogue.push_back(RemoteStorageProviderDescriptor::fromJson(entry));
    } catch (const JsonShapeError&) {
      // A bad entry is dropped; the ones around it stay.
    }
  }
  return catalogue;
}

std::vector<RemoteStorageProviderDescriptor> loadCatalogue(const std::vector<std::filesystem::path>& directories) {
  for (const auto& directory : directories) {
    const auto file = directory / resourceFileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) continue;
    // The first file that can be read decides: if its content is malformed, the result is empty
    // and later directories are not tried.
    if (const auto bytes = readWholeFile(file, error)) return decodeCatalogue(*bytes);
  }
  return decodeCatalogue({});
}

std::optional<RemoteStorageProviderDescriptor> descriptor(const std::vector<RemoteStorageProviderDescriptor>& catalogue,
                                                          std::string_view id) {
  for (const auto& entry : catalogue) {
    if (entry.id == id) return entry;
  }
  return std::nullopt;
}

std::optional<RemoteStorageProviderDescriptor> resolve(const std::vector<RemoteStorageProviderDescriptor>& catalogue,
                                                       std::string_view text) {
  const auto wanted = trimmed(text);
  // Ids are tried over the whole catalogue before any name. If the first entry is displayed as
  // "Store" and the second has the id "Store", " Store " gives the second.
  if (auto byId = descriptor(catalogue, wanted)) return byId;
  for (const auto& entry : catalogue) {
    if (equalsIgnoringCase(entry.displayName, wanted) || equalsIgnoringCase(entry.rcloneProviderName, wanted)) {
      return entry;
    }
  }
  return std::nullopt;
}

const std::vector<RemoteStorageProviderDescriptor>& all() {
  static const std::vector<RemoteStorageProviderDescriptor> catalogue =
      loadCatalogue(ResourceLocator::resourceDirectories());
  return catalogue;
}

std::optional<RemoteStorageProviderDescriptor> descriptor(std::string_view id) { return descriptor(all(), id); }

std::optional<RemoteStorageProviderDescriptor> resolve(std::string_view text) { return resolve(all(), text); }

}  // namespace tolvane::RemoteProviders
