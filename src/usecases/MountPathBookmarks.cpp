/*
 * Turns a folder's path and identity into bytes and later finds the folder again from them.
 * Resolving decodes the bytes, tries the recorded path first and only then searches nearby by
 * device, inode and birth time. Reconciling resolves a volume's bookmark, writes a changed path or
 * bookmark into the store and saves it. A Tracker holds only the file system and the mount test,
 * so the search budget and the moved flag travel by reference through one resolution; the free
 * functions build a live Tracker for each call.
 */
#include "usecases/MountPathBookmarks.h"

#include "core/model/PathNormalizer.h"
#include "observability/Log.h"
#include "usecases/MountPathValidator.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

namespace tolvane::MountPathBookmarks {

namespace {

constexpr std::string_view kMagic = "TVBM";
constexpr std::uint8_t kFlagHasBirthTime = 1;
constexpr std::uint8_t kFlagCapturedWhileCovered = 2;

LoggerPtr logger() { return Log::shared()->tagged("MountPathBookmarks"); }

// Appends the value lowest byte first, whatever the machine's own byte order: a 32-bit 258 becomes
// 02 01 00 00.
template <typename T>
void put(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
  }
}

// Reads back what put wrote and moves the view past it. With too few bytes left it returns false
// and changes neither argument.
template <typename T>
bool take(std::string_view& in, T& value) {
  if (in.size() < sizeof(T)) return false;
  std::uint64_t raw = 0;
  // Without the step through unsigned char, a byte of 0x80 or more could be sign-extended and set
  // the higher bits too.
  for (std::size_t i = 0; i < sizeof(T); ++i) raw |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  value = static_cast<T>(raw);
  in.remove_prefix(sizeof(T));
  return true;
}

FolderIdentity identityOf(const FileItem& item) {
  return FolderIdentity{item.deviceMajor, item.deviceMinor, item.inode, item.birthTimeNanoseconds, false};
}

// Same folder: device and inode, and the birth time when both sides know it (an inode number
// reused by a new folder after the old one was deleted does not match).
bool sameFolder(const FolderIdentity& recorded, const FileItem& item) {
  if (item.kind != FileItem::Kind::directory) return false;
  const FolderIdentity seen = identityOf(item);
  if (seen.deviceMajor != recorded.deviceMajor || seen.deviceMinor != recorded.deviceMinor ||
      seen.inode != recorded.inode) {
    return false;
  }
  if (recorded.birthTimeNanoseconds && seen.birthTimeNanoseconds) {
    return *recorded.birthTimeNanoseconds == *seen.birthTimeNanoseconds;
  }
  return true;
}

bool isFolder(const std::optional<FileItem>& item) { return item && item->kind == FileItem::Kind::directory; }

std::string joined(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// The names in a directory (none when it cannot be listed), counted against the search budget.
std::vector<std::string> listDirectory(const FileSystem& files, const std::string& path, std::size_t& budget) {
  std::vector<std::string> names;
  try {
    names = files.contentsOfDirectory(path, budget);
  } catch (const std::system_error&) {
    return {};
  }
  // The min keeps the unsigned budget from wrapping below zero should a file system return more
  // names than asked for. 300 names take 20000 down to 19700; a listing that failed costs nothing.
  budget -= std::min(budget, names.size());
  return names;
}

void apply(VolumeStoring& store, const Uuid& id, const Resolution& resolution) {
  store.update(id, [&resolution](Volume& volume) {
    volume.setMountPath(resolution.path);
    // When no new bookmark could be made, the old one stays in the record.
    if (resolution.refreshedBookmark) volume.mountPathBookmark = resolution.refreshedBookmark;
  });
}

}  // namespace

// A fixed header of 34 bytes comes first: 4 magic, 1 version, 1 flags, 4 + 4 device, 8 inode, 8
// birth time and 4 path length. The path follows, so "/a/b" gives 38 bytes. decode reads the
// fields in this same order and width, so the two must change together.
std::string encode(const Bookmark& bookmark) {
  std::string out(kMagic);
  out.push_back(static_cast<char>(kFormatVersion));
  std::uint8_t flags = 0;
  if (bookmark.identity.birthTimeNanoseconds) flags |= kFlagHasBirthTime;
  if (bookmark.identity.capturedWhileCovered) flags |= kFlagCapturedWhileCovered;
  out.push_back(static_cast<char>(flags));
  put<std::uint32_t>(out, bookmark.identity.deviceMajor);
  put<std::uint32_t>(out, bookmark.identity.deviceMinor);
  put<std::uint64_t>(out, bookmark.identity.inode);
  // An unknown birth time is written as 0 to keep the layout fixed; the flag tells it from a real
  // 0.
  put<std::int64_t>(out, bookmark.identity.birthTimeNanoseconds.value_or(0));
  put<std::uint32_t>(out, static_cast<std::uint32_t>(bookmark.path.size()));
  out += bookmark.path;
  return out;
}

std::optional<Bookmark> decode(std::string_view bytes) {
  if (bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  bytes.remove_prefix(kMagic.size());
  std::uint8_t version = 0;
  std::uint8_t flags = 0;
  if (!take(bytes, version) || version != kFormatVersion || !take(bytes, flags)) return std::nullopt;
  Bookmark bookmark;
  std::int64_t birth = 0;
  std::uint32_t length = 0;
  if (!take(bytes, bookmark.identity.deviceMajor) || !take(bytes, bookmark.identity.deviceMinor) ||
      !take(bytes, bookmark.identity.inode) || !take(bytes, birth) || !take(bytes, length)) {
    return std::nullopt;
  }
  // The length must match the rest exactly, so both cut-off and surplus bytes are refused. Testing
  // for zero first keeps front() off an empty view.
  if (bytes.size() != length || length == 0 || bytes.front() != '/') return std::nullopt;
  bookmark.path = std::string(bytes);
  if (flags & kFlagHasBirthTime) bookmark.identity.birthTimeNanoseconds = birth;
  bookmark.identity.capturedWhileCovered = (flags & kFlagCapturedWhileCovered) != 0;
  return bookmark;
}

Tracker::Tracker(std::shared_ptr<const FileSystem> files, UseCaseSupport::VolumeMountRootTest isOwnVolumeMountPoint)
    : files_(std::move(files)), isOwnVolumeMountPoint_(std::move(isOwnVolumeMountPoint)) {}

Tracker Tracker::live() {
  return Tracker(std::make_shared<FileSystemReal>(), &MountPathValidator::isOwnVolumeMountPoint);
}

// Looks for the folder by identity in `directory`'s entries; `descend` also looks one level into
// each of its folders (a move into a sibling of the old parent, or a renamed parent), but never
// into an automount point, which looking would mount.
std::optional<std::string> Tracker::searchByIdentity(const FolderIdentity& identity, const std::string& directory,
                                                     bool descend, std::size_t& budget) const {
  // Subfolders are set aside until the directory's own entries have been compared, so a plain
  // rename is found without spending budget on deeper listings.
  std::vector<std::string> subfolders;
  for (const auto& name : listDirectory(*files_, directory, budget)) {
    const std::string candidate = joined(directory, name);
    std::error_code error;
    const auto item = files_->examine(candidate, error);
    // examine does not follow a final symbolic link, so a link to the folder is skipped and only
    // the folder itself can match.
    if (!isFolder(item)) continue;
    if (sameFolder(identity, *item)) return candidate;
    if (descend && !item->automountTrigger) subfolders.push_back(candidate);
  }
  for (const auto& folder : subfolders) {
    if (budget == 0) break;
    // Passing false stops the descent here: one search reaches the directory's entries and those
    // of its direct subfolders, no deeper.
    if (auto found = searchByIdentity(identity, folder, false, budget)) return found;
  }
  return std::nullopt;
}

// Sets `moved` when the bookmark needs rewriting, which includes one case where the path stays the
// same. A missing item, or a folder with another identity that neither exception below accepts,
// leads on to the search.
std::optional<std::string> Tracker::locate(const Bookmark& bookmark, bool& moved) const {
  moved = false;
  std::error_code error;
  const auto here = files_->examine(bookmark.path, error);
  if (isFolder(here)) {
    if (sameFolder(bookmark.identity, *here)) return bookmark.path;
    // Covered by the volume's own tmpfs (mounted now, or captured while mounted): the folder is
    // under it, where it was; that is no move.
    if (isOwnVolumeMountPoint_(bookmark.path)) return bookmark.path;
    // Tested after the mount check, so a bookmark is not refreshed while the volume still covers
    // the folder and would give its own identity again.
    if (bookmark.identity.capturedWhileCovered) {
      moved = true;  // the recorded identity was the volume's; record the folder's own now
      return bookmark.path;
    }
  }
  // Both searches draw on this one budget. For "/x/y/z" the first looks in "/x/y" and its folders,
  // the second in "/x" and its folders with whatever is left.
  std::size_t budget = kSearchEntryLimit;
  const std::string parent = MountPathValidator::parentPath(bookmark.path);
  if (parent.empty()) return std::nullopt;
  if (auto found = searchByIdentity(bookmark.identity, parent, true, budget)) {
    moved = true;
    return found;
  }
  const std::string grandparent = MountPathValidator::parentPath(parent);
  // Stops at the top of the tree, where going up again would only repeat the same search.
  if (grandparent.empty() || grandparent == parent) return std::nullopt;
  if (auto found = searchByIdentity(bookmark.identity, grandparent, true, budget)) {
    moved = true;
    return found;
  }
  return std::nullopt;
}

std::optional<std::string> Tracker::captureQuietly(const std::string& folderPath, std::error_code& error) const {
  const auto item = files_->examine(folderPath, error);
  if (!item) return std::nullopt;
  if (item->kind != FileItem::Kind::directory) {
    // examine succeeded and left no error, so the reason is set here for the caller's warning.
    error = std::make_error_code(std::errc::not_a_directory);
    return std::nullopt;
  }
  Bookmark bookmark{withoutTrailingSlash(folderPath), identityOf(*item)};
  bookmark.identity.capturedWhileCovered = isOwnVolumeMountPoint_(folderPath);
  return encode(bookmark);
}

// The path and fresh bookmark when the volume's record should change; none when it stays.
std::optional<Resolution> Tracker::followed(const Volume& volume) const {
  if (!volume.mountPathBookmark) return std::nullopt;
  auto resolution = resolve(*volume.mountPathBookmark);
  if (!resolution) return std::nullopt;
  // A refreshed bookmark alone is reason enough to write the record, even when the path is
  // unchanged.
  if (!resolution->refreshedBookmark && resolution->path == volume.mountPath()) return std::nullopt;
  return resolution;
}

std::optional<std::string> Tracker::captureBookmark(const std::string& folderPath) const {
  std::error_code error;
  auto bookmark = captureQuietly(folderPath, error);
  if (!bookmark) {
    logger()->warning("Failed to capture bookmark for " + folderPath + ": " + error.message(), LogPrivacy::private_);
  }
  return bookmark;
}

std::optional<Resolution> Tracker::resolve(std::string_view bytes) const {
  const auto bookmark = decode(bytes);
  if (!bookmark) return std::nullopt;
  bool moved = false;
  const auto path = locate(*bookmark, moved);
  if (!path) return std::nullopt;
  Resolution resolution{withoutTrailingSlash(*path), std::nullopt};
  if (moved) {
    // The cause is dropped on purpose: the folder was found, so its path is still returned, just
    // without a new bookmark.
    std::error_code error;
    resolution.refreshedBookmark = captureQuietly(*path, error);
  }
  return resolution;
}

int Tracker::reconcileAll(VolumeStoring& store) const {
  int count = 0;
  for (const Volume& volume : store.volumes()) {
    const auto resolution = followed(volume);
    if (!resolution) continue;
    apply(store, volume.id(), *resolution);
    // Counts changed records, so one that only got a fresh bookmark is included. Saving waits
    // until after the loop, and is skipped when nothing changed.
    ++count;
  }
  if (count > 0) {
    store.save();
    logger()->info("Reconciled " + std::to_string(count) + " mount path(s) via bookmark resolution");
  }
  return count;
}

Volume Tracker::reconcile(const Volume& volume, VolumeStoring& store) const {
  const auto resolution = followed(volume);
  if (!resolution) return volume;
  apply(store, volume.id(), *resolution);
  store.save();
  logger()->info("Reconciled mount path via bookmark resolution");
  // Reads the record back from the store, since `volume` still has the old path and bookmark. If
  // the id is no longer there, the caller gets its own record back.
  for (const Volume& updated : store.volumes()) {
    if (updated.id() == volume.id()) return updated;
  }
  return volume;
}

std::optional<std::string> captureBookmark(const std::string& folderPath) {
  return Tracker::live().captureBookmark(folderPath);
}

std::optional<Resolution> resolve(std::string_view bookmark) { return Tracker::live().resolve(bookmark); }

int reconcileAll(VolumeStoring& store) { return Tracker::live().reconcileAll(store); }

Volume reconcile(const Volume& volume, VolumeStoring& store) { return Tracker::live().reconcile(volume, store); }

}  // namespace tolvane::MountPathBookmarks
