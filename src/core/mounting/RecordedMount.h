#pragma once

#include "core/model/Volume.h"
#include "platform/FileSystemIdentity.h"
#include "util/UniqueFd.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Root's volumes are known by the file system root mounted for them, not by their path: a path
// that another user may later be given the way to can lead elsewhere (a folder on the way renamed,
// a link put in its place), and root saves, unmounts and deletes only the volume it made. The
// identity goes into the volume's support container ("mount.json") when root mounts, while the
// way is still root's alone; every later step reaches the path without following a link and
// compares. A user's own volumes, which that user saves and unmounts, stay known by their path.
namespace RecordedMount {

inline constexpr std::string_view kFile = "mount.json";

// Whether this process keeps and checks records: only root's does.
[[nodiscard]] bool applies();

// Records the file system now mounted at the volume's path (reached without links) in `container`.
// Throws std::system_error when nothing of ours is mounted there or the record cannot be written.
void record(const Volume& volume, const std::filesystem::path& container);
// The same for the mount root `root` already held.
void record(const Volume& volume, const std::filesystem::path& container, int root);

// Drops the record (a mount that could not be recorded leaves no older one behind).
void forget(const std::filesystem::path& container);

// The recorded file system; none when there is no readable record.
[[nodiscard]] std::optional<platform::FileSystemIdentity> recorded(const std::filesystem::path& container);

struct Place {
  enum class Kind {
    atItsPath,   // the path leads, without links, to the volume's file system
    elsewhere,   // the volume's file system is mounted, but the path does not lead to it
    notMounted,  // it is mounted nowhere (or, with no record, the path leads to none of ours)
  };
  Kind kind = Kind::notMounted;
  bool recorded = false;             // a record named the volume's file system
  UniqueFd root;                     // atItsPath: the mount root, reached without links (O_PATH)
  std::optional<std::string> where;  // elsewhere: its mount point as the table shows it, when found
};

// Where the volume's file system is. With a record: at its path when the path leads there without
// a link; else wherever the mount table shows it; else not mounted (it is gone, and nothing the
// path leads to now is taken for it). Without one (a volume mounted before records were kept, or
// one whose mount could not be recorded): at its path when the path leads, without links, to a
// tmpfs of ours; elsewhere (where unknown) when a link on the way keeps the path from being
// followed; else not mounted.
[[nodiscard]] Place locate(const Volume& volume, const std::filesystem::path& container);
// The same, with the volume's container in the data directory.
[[nodiscard]] Place locate(const Volume& volume);

// A detached clone of the mount `root` (open_tree OPEN_TREE_CLONE): it holds exactly that file
// system whatever becomes of the path, and nobody else can reach or dissolve it. Throws
// std::system_error.
[[nodiscard]] UniqueFd detachedView(int root);

// The path a reader of this process gives for the folder a descriptor holds: "/proc/self/fd/N/."
// (its last component is no link, so a check that refuses links at the end passes it).
[[nodiscard]] std::string heldFolderPath(int fd);
// For such a path, the descriptor; none for any other path. A held folder was checked when it was
// opened: checks that go by path do not apply to it.
[[nodiscard]] std::optional<int> heldFolderOf(std::string_view path);

}  // namespace RecordedMount
}  // namespace tolvane
