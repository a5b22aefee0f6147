/*
 * Walks down a path by descriptor, holding the folder reached and the one above it. The path is
 * cut into names; each is opened, made first if it is missing and that is allowed, and checked
 * before the walk steps into it. A failure drops both descriptors but keeps the list of folders
 * made.
 */
#include "helper/FolderWalk.h"

#include "platform/NoSymlinkOpen.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace tolvane::helper {
namespace {

// Empty parts and "." are dropped: "/a//./b/" gives "a" and "b", and "/" gives none, which leaves
// the walk at the root without a parent.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::size_t stop = slash == std::string::npos ? path.size() : slash;
    std::string part = path.substr(i, stop - i);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    i = stop + 1;
  }
  return parts;
}

int openComponent(int parent, const std::string& name) {
  return openNoSymlinks(parent, name.c_str(), O_PATH | O_NOFOLLOW);
}

FolderWalk failed(FolderWalk walk, FolderWalkFailure failure, int error = 0) {
  walk.folder.reset();
  walk.parent.reset();
  walk.failure = failure;
  walk.error = error;
  return walk;
}

}  // namespace

FolderWalk walkToFolder(const std::string& path, bool createMissing) {
  FolderWalk walk;
  walk.folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!walk.folder) return failed(std::move(walk), FolderWalkFailure::openFailed, errno);
  std::string reached;
  for (const auto& name : components(path)) {
    reached += "/" + name;
    int next = openComponent(walk.folder.get(), name);
    if (next < 0 && errno == ENOENT && createMissing) {
      if (::mkdirat(walk.folder.get(), name.c_str(), 0755) == 0) {
        walk.created.push_back(reached);
      } else if (errno != EEXIST) {
        // EEXIST is no failure: someone else made the name in between, and the second open and the
        // type check judge what is there.
        return failed(std::move(walk), FolderWalkFailure::createFailed, errno);
      }
      next = openComponent(walk.folder.get(), name);
    }
    if (next < 0) {
      const int error = errno;
      if (error == ELOOP) return failed(std::move(walk), FolderWalkFailure::symbolicLink);
      if (error == ENOTDIR) return failed(std::move(walk), FolderWalkFailure::notDirectory);
      return failed(std::move(walk), FolderWalkFailure::openFailed, error);
    }
    platform::UniqueFd opened(next);
    struct stat st {};
    if (::fstat(opened.get(), &st) != 0) return failed(std::move(walk), FolderWalkFailure::openFailed, errno);
    // O_PATH with O_NOFOLLOW can open a link itself instead of failing with ELOOP, so the type is
    // checked as well.
    if (S_ISLNK(st.st_mode)) return failed(std::move(walk), FolderWalkFailure::symbolicLink);
    if (!S_ISDIR(st.st_mode)) return failed(std::move(walk), FolderWalkFailure::notDirectory);
    // For "/a/b" the last step leaves parent at "/a" and folder at "/a/b".
    walk.parent = std::move(walk.folder);
    walk.folder = std::move(opened);
  }
  return walk;
}

}  // namespace tolvane::helper
