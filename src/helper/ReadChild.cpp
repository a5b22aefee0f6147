/*
 * Holds both ends of the volume list's trip between processes: the child loads the user's volumes
 * and writes them as a JSON array, and the parent decodes that array. Each failure in the child
 * becomes an exit code, since its output carries nothing but the list.
 */
#include "helper/ReadChild.h"

#include "core/persistence/AppSupportLocator.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "helper/PrivilegeDrop.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>

namespace tolvane::helper {
namespace {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take only part: of 10 bytes it may accept 4, and the next round sends the other 6.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string encodeVolumeList(const std::vector<Volume>& volumes) {
  auto list = nlohmann::json::array();
  for (const auto& volume : volumes) list.push_back(volume.toJson());
  return list.dump();
}

std::optional<std::vector<Volume>> decodeVolumeList(std::string_view bytes) {
  const auto json = nlohmann::json::parse(bytes, nullptr, false);
  if (json.is_discarded() || !json.is_array()) return std::nullopt;
  std::vector<Volume> volumes;
  try {
    // One bad item discards the whole list, so a caller never takes a partial list for a full one.
    for (const auto& item : json) volumes.push_back(Volume::fromJson(item));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return volumes;
}

int runReadChild(const ExternalUnmountReadRequest& request, int outputFd) {
  // Must come first, so that the data directory is located and the database opened with the user's
  // rights.
  if (!dropPrivileges(request.user)) return kChildInvalidRequest;
  std::vector<Volume> volumes;
  try {
    const std::string root = AppSupportLocator::rootDirectory();
    volumes = SQLite3VolumeRepository::inDirectory(root).load();
  } catch (const std::exception&) {
    return kReadChildRepositoryFailed;
  }
  std::string bytes;
  try {
    bytes = encodeVolumeList(volumes);
  } catch (const std::exception&) {
    return kChildWorkFailed;
  }
  return writeAll(outputFd, bytes) ? kChildDone : kChildWorkFailed;
}

}  // namespace tolvane::helper
