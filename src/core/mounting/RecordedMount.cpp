/*
 * Ties a volume to the file system mounted for it by storing that file system's identity as JSON
 * in the volume's container and comparing it later with what the path leads to. Recording takes a
 * held mount root, confirms it is a tmpfs with our source name, and only then writes. locate opens
 * the path without links, reads the record and picks the place; a record that cannot be parsed
 * counts as none, which moves the decision to the source name. The descriptor helpers at the end
 * let later work use a held mount instead of its path.
 */
#include "core/mounting/RecordedMount.h"

#include "core/persistence/JSONFileStore.h"
#include "core/persistence/SyncContainerLayout.h"
#include "helper_protocol/TmpfsCommand.h"
#include "platform/MountTable.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <system_error>

namespace tolvane::RecordedMount {
namespace {

// fromJson refuses any other number, so raising this makes existing records read as absent and
// locate falls back to the source name check.
constexpr std::int64_t kSchemaVersion = 1;

nlohmann::json toJson(const platform::FileSystemIdentity& identity, const std::string& mountPath) {
  nlohmann::json document{{"schemaVersion", kSchemaVersion},
                          {"device", identity.device},
                          {"mountId", identity.mountId},
                          {"mountPath", mountPath}};
  // The birth time is optional in the identity: both keys are written or neither, and fromJson
  // looks for the nanoseconds only when the seconds are there.
  if (identity.bornSeconds) {
    document["bornSeconds"] = *identity.bornSeconds;
    document["bornNanoseconds"] = identity.bornNanoseconds;
  }
  return document;
}

// A missing key, a wrong type or another schema version all end as nullopt, not as an exception.
// The stored mountPath is not read back: identity rests on the device, mount id and birth time.
std::optional<platform::FileSystemIdentity> fromJson(const nlohmann::json& document) {
  try {
    if (!document.is_object() || document.at("schemaVersion").get<std::int64_t>() != kSchemaVersion) {
      return std::nullopt;
    }
    platform::FileSystemIdentity identity;
    identity.device = document.at("device").get<std::uint64_t>();
    identity.mountId = document.at("mountId").get<std::uint64_t>();
    if (document.contains("bornSeconds")) {
      identity.bornSeconds = document.at("bornSeconds").get<std::int64_t>();
      identity.bornNanoseconds = document.at("bornNanoseconds").get<std::uint32_t>();
    }
    return identity;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A tmpfs of ours (our source name), whoever its root belongs to: a volume over someone's folder
// takes that folder's owner.
bool isOurTmpfs(int root) {
  struct statx sx {};
  // The mask is tested because a kernel that does not know STATX_MNT_ID still returns success and
  // leaves the field unset.
  if (::statx(root, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID)) return false;
  const auto entry = MountTable::entryWithId(sx.stx_mnt_id);
  return entry && entry->fileSystemType == "tmpfs" && entry->source == TmpfsCommand::volumeSource;
}

Place atItsPath(UniqueFd root) {
  Place place;
  place.kind = Place::Kind::atItsPath;
  place.root = std::move(root);
  return place;
}

Place elsewhere(std::optional<std::string> where) {
  Place place;
  place.kind = Place::Kind::elsewhere;
  place.where = std::move(where);
  return place;
}

}  // namespace

bool applies() { return ::geteuid() == 0; }

void forget(const std::filesystem::path& container) { json_file::remove(container / kFile); }

void record(const Volume& volume, const std::filesystem::path& container, int root) {
  // Both checks come before the write, so a failure here leaves the file in the container as it
  // was.
  const auto identity = platform::FileSystemIdentity::ofMountRoot(root);
  if (!identity || !isOurTmpfs(root)) {
    throw std::system_error(EINVAL, std::generic_category(), "no volume of ours is mounted at " + volume.mountPath());
  }
  json_file::write(toJson(*identity, volume.mountPath()), container / kFile, Durability::durable);
}

void record(const Volume& volume, const std::filesystem::path& container) {
  const UniqueFd root(platform::openMountRootWithoutLinks(volume.mountPath()));
  if (!root) throw std::system_error(errno, std::generic_category(), "reaching the new mount at " + volume.mountPath());
  record(volume, container, root.get());
}

std::optional<platform::FileSystemIdentity> recorded(const std::filesystem::path& container) {
  const auto document = json_file::read(container / kFile);
  if (!document) return std::nullopt;
  return fromJson(*document);
}

Place locate(const Volume& volume, const std::filesystem::path& container) {
  UniqueFd root(platform::openMountRootWithoutLinks(volume.mountPath()));
  // Saved at once, since reading the record below may change errno and the ELOOP case depends on
  // it.
  const int reachError = root ? 0 : errno;
  const auto identity = recorded(container);
  Place place;
  if (identity) {
    const auto here = root ? platform::FileSystemIdentity::ofMountRoot(root.get()) : std::nullopt;
    if (here && here->sameFileSystem(*identity)) {
      place = atItsPath(std::move(root));
    } else if (auto where = platform::mountPointOf(*identity)) {
      place = elsewhere(std::move(where));
    }
    // Else the recorded file system is gone: whatever the path leads to now is not the volume.
  } else if (root && isOurTmpfs(root.get())) {
    place = atItsPath(std::move(root));
  } else if (reachError == ELOOP) {
    // Without a record a link on the way hides whether the volume is there.
    place = elsewhere(std::nullopt);
  }
  place.recorded = identity.has_value();
  return place;
}

Place locate(const Volume& volume) { return locate(volume, SyncContainerLayout::containerDir(volume)); }

UniqueFd detachedView(int root) {
  // Without AT_RECURSIVE the clone holds this one mount only; mounts inside the volume are not
  // part of it.
  UniqueFd view(::open_tree(root, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH));
  if (!view) throw std::system_error(errno, std::generic_category(), "cloning the volume's mount");
  return view;
}

std::string heldFolderPath(int fd) { return "/proc/self/fd/" + std::to_string(fd) + "/."; }

std::optional<int> heldFolderOf(std::string_view path) {
  constexpr std::string_view kPrefix = "/proc/self/fd/";
  if (!path.starts_with(kPrefix) || !path.ends_with("/.")) return std::nullopt;
  // For "/proc/self/fd/12/." the length is 18, the prefix 14 and the ending 2, which leaves "12".
  // For "/proc/self/fd/." the two overlap and the count wraps round, so substr yields "." and the
  // parse below refuses it.
  const std::string_view number = path.substr(kPrefix.size(), path.size() - kPrefix.size() - 2);
  int fd = -1;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
  // The whole text must be a number: "12/x" stops at the slash and is refused, and "-1" parses but
  // is negative.
  if (error != std::errc() || end != number.data() + number.size() || fd < 0) return std::nullopt;
  return fd;
}

}  // namespace tolvane::RecordedMount
