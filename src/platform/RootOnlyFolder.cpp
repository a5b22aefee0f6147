#include "platform/RootOnlyFolder.h"

#include "platform/DirectoryListing.h"
#include "platform/NoSymlinkOpen.h"
#include "platform/ParallelWalk.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace tolvane::platform {
namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at && path.compare(at, end - at, ".") != 0) parts.push_back(path.substr(at, end - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return parts;
}

std::string ownerNameOf(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_name;
}

ForeignControl control(ForeignControl::Kind kind, std::string path, bool inside, const struct stat* st = nullptr,
                       int error = 0) {
  ForeignControl found;
  found.kind = kind;
  found.path = std::move(path);
  found.inside = inside;
  found.error = error;
  if (st != nullptr) {
    found.owner = st->st_uid;
    if (kind == ForeignControl::Kind::otherOwner) found.ownerName = ownerNameOf(st->st_uid);
  }
  return found;
}

// What is wrong with an item no one but root may change; none when it is root's alone. A sticky
// folder may let others write when `stickyAllowed` (its entries stay their owners'). A file of
// root's that others may write to is no way in: they change what is in it, never where a path
// leads, and what root copies into it was theirs to read already.
std::optional<ForeignControl> itemProblem(const struct stat& st, const std::string& path, bool inside,
                                          bool stickyAllowed) {
  if (st.st_uid != 0) return control(ForeignControl::Kind::otherOwner, path, inside, &st);
  if (!S_ISDIR(st.st_mode) && inside) return std::nullopt;
  if ((st.st_mode & kOthersWrite) != 0 && !(stickyAllowed && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0)) {
    return control(ForeignControl::Kind::writableByOthers, path, inside, &st);
  }
  return std::nullopt;
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Everything below a folder, walked on a few threads until the first item someone else controls.
class TreeCheck {
 public:
  struct Job {
    UniqueFd folder;
    std::string path;
  };

  explicit TreeCheck(dev_t device) : device_(device) {}

  void visit(Job& job, ParallelWalk<Job>& walk) {
    DirectoryListing listing;
    if (!listing.read(job.folder.get())) {
      record(control(ForeignControl::Kind::unexamined, job.path, true, nullptr, errno), walk);
      return;
    }
    for (const auto& entry : listing.entries()) {
      const std::string name(entry.name);
      const std::string path = joined(job.path, name);
      struct stat st {};
      if (::fstatat(job.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since the listing: nothing to act on
        record(control(ForeignControl::Kind::unexamined, path, true, nullptr, errno), walk);
        return;
      }
      // A link is never followed, and no one can change one: it can only be replaced, which takes
      // the folder it is in.
      if (S_ISLNK(st.st_mode)) continue;
      if (auto problem = itemProblem(st, path, true, false)) {
        record(std::move(*problem), walk);
        return;
      }
      if (!S_ISDIR(st.st_mode) || st.st_dev != device_) continue;
      Job child{UniqueFd(::openat(job.folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
                path};
      if (!child.folder) {
        record(control(ForeignControl::Kind::unexamined, path, true, nullptr, errno), walk);
        return;
      }
      walk.descend(std::move(child));
    }
  }

  std::optional<ForeignControl> result() {
    std::lock_guard lock(mutex_);
    return found_;
  }

 private:
  void record(ForeignControl problem, ParallelWalk<Job>& walk) {
    {
      std::lock_guard lock(mutex_);
      if (!found_) found_ = std::move(problem);
    }
    walk.stop();
  }

  dev_t device_;
  std::mutex mutex_;
  std::optional<ForeignControl> found_;
};

}  // namespace

std::optional<ForeignControl> foreignControl(const std::string& folder) {
  const bool absolute = !folder.empty() && folder.front() == '/';
  const std::vector<std::string> parts = componentsOf(folder);
  std::string reached = absolute ? "/" : ".";
  UniqueFd current(::open(reached.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current) return control(ForeignControl::Kind::unexamined, reached, false, nullptr, errno);
  struct stat st {};
  if (::fstat(current.get(), &st) != 0) return control(ForeignControl::Kind::unexamined, reached, false, nullptr, errno);
  if (auto problem = itemProblem(st, reached, false, !parts.empty())) return problem;

  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    reached = joined(reached, name);
    if (name == "..") return control(ForeignControl::Kind::unexamined, reached, false, nullptr, EINVAL);
    UniqueFd next(openNoSymlinks(current.get(), name.c_str(), O_PATH | O_NOFOLLOW));
    if (!next) {
      const int error = errno;
      if (error == ENOENT) return std::nullopt;  // made by root from here on
      if (error == ENOTDIR) return std::nullopt;  // no folder there: nothing of it to act on
      if (error == ELOOP) return control(ForeignControl::Kind::symbolicLink, reached, false);
      return control(ForeignControl::Kind::unexamined, reached, false, nullptr, error);
    }
    if (::fstat(next.get(), &st) != 0) return control(ForeignControl::Kind::unexamined, reached, false, nullptr, errno);
    if (S_ISLNK(st.st_mode)) return control(ForeignControl::Kind::symbolicLink, reached, false, &st);
    const bool last = i + 1 == parts.size();
    if (auto problem = itemProblem(st, reached, false, !last)) return problem;
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    current = std::move(next);
  }

  TreeCheck::Job top{UniqueFd(::openat(current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), reached};
  if (!top.folder) return control(ForeignControl::Kind::unexamined, reached, false, nullptr, errno);
  TreeCheck check(st.st_dev);
  ParallelWalk<TreeCheck::Job>::run(std::move(top),
                                    [&check](TreeCheck::Job& job, ParallelWalk<TreeCheck::Job>& walk) {
                                      check.visit(job, walk);
                                    });
  return check.result();
}

std::optional<ForeignControl> foreignControlForRoot(const std::string& folder) {
  if (::geteuid() != 0) return std::nullopt;
  return foreignControl(folder);
}

}  // namespace tolvane::platform
