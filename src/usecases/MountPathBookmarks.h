#pragma once

#include "core/model/Volume.h"
#include "usecases/FileSystem.h"
#include "usecases/PathTest.h"
#include "usecases/VolumeStoring.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {

// Follows a volume's folder when the user renames or moves it while the volume is not mounted.
// A bookmark is our own versioned bytes: the folder's path and its identity (device, inode and,
// where the file system keeps one, birth time). Resolving finds the folder at its old path when
// the identity still matches, else by identity in a bounded search around the old place (the old
// parent, the grandparent and the grandparent's other folders). Nothing here triggers an
// automount, and nothing throws.
namespace MountPathBookmarks {

struct Resolution {
  // Where the folder is now, without a trailing "/".
  std::string path;
  // A new bookmark when the old one was stale (the folder moved) and a new one could be made.
  std::optional<std::string> refreshedBookmark;

  bool operator==(const Resolution&) const = default;
};

// The identity a bookmark records.
struct FolderIdentity {
  std::uint32_t deviceMajor = 0;
  std::uint32_t deviceMinor = 0;
  std::uint64_t inode = 0;
  // Birth time in nanoseconds since the epoch, when the file system reports it.
  std::optional<std::int64_t> birthTimeNanoseconds;
  // The folder was covered by one of our volumes when captured, so the identity is the volume's
  // root, not the folder's.
  bool capturedWhileCovered = false;

  bool operator==(const FolderIdentity&) const = default;
};

struct Bookmark {
  std::string path;
  FolderIdentity identity;

  bool operator==(const Bookmark&) const = default;
};

// The version written now; decoding refuses others.
inline constexpr std::uint8_t kFormatVersion = 1;
// How many directory entries one resolution may look at before it gives up.
inline constexpr std::size_t kSearchEntryLimit = 20000;

[[nodiscard]] std::string encode(const Bookmark& bookmark);
[[nodiscard]] std::optional<Bookmark> decode(std::string_view bytes);

// Makes and follows bookmarks through a file system and a test for the volume's own tmpfs over
// its folder. The functions below the class do the same on the real ones.
class Tracker {
 public:
  Tracker(std::shared_ptr<const FileSystem> files, UseCaseSupport::VolumeMountRootTest isOwnVolumeMountPoint);
  // The real file system and MountPathValidator::isOwnVolumeMountPoint.
  [[nodiscard]] static Tracker live();

  // None (and one warning naming the path) when the folder cannot be examined.
  [[nodiscard]] std::optional<std::string> captureBookmark(const std::string& folderPath) const;
  // None when the bookmark is not ours or the folder cannot be found.
  [[nodiscard]] std::optional<Resolution> resolve(std::string_view bookmark) const;

  // Follows every registered volume with a bookmark; saves once when any changed. Returns how
  // many changed.
  int reconcileAll(VolumeStoring& store) const;
  // Follows one volume right before it is mounted; returns the record to go on with.
  [[nodiscard]] Volume reconcile(const Volume& volume, VolumeStoring& store) const;

 private:
  [[nodiscard]] std::optional<std::string> captureQuietly(const std::string& folderPath, std::error_code& error) const;
  [[nodiscard]] std::optional<std::string> locate(const Bookmark& bookmark, bool& moved) const;
  [[nodiscard]] std::optional<std::string> searchByIdentity(const FolderIdentity& identity, const std::string& directory,
                                                            bool descend, std::size_t& budget) const;
  [[nodiscard]] std::optional<Resolution> followed(const Volume& volume) const;

  std::shared_ptr<const FileSystem> files_;
  UseCaseSupport::VolumeMountRootTest isOwnVolumeMountPoint_;
};

[[nodiscard]] std::optional<std::string> captureBookmark(const std::string& folderPath);
[[nodiscard]] std::optional<Resolution> resolve(std::string_view bookmark);
int reconcileAll(VolumeStoring& store);
[[nodiscard]] Volume reconcile(const Volume& volume, VolumeStoring& store);

}  // namespace MountPathBookmarks
}  // namespace tolvane
