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
#include <system_error>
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

// Walks from "/" (or the working directory) to `folder` one component at a time, never following
// a link, and checks each component it holds. A missing component ends the walk unless `make`:
// root then makes it with mkdirat on the folder held before it (adding it to `created`) and checks
// it like any other, so whoever put a folder of theirs there first makes the walk fail rather than
// root's step go through their folder.
struct ComponentWalk {
  UniqueFd parent;
  UniqueFd current;
  struct stat st {};
  std::string reached;
  bool complete = false;  // the walk reached `folder` itself, and it is a folder
  int stopError = 0;      // why it ended early (ENOENT, ENOTDIR)
  std::optional<ForeignControl> problem;
};

ComponentWalk walkComponents(const std::string& folder, bool make, std::vector<std::string>& created) {
  ComponentWalk walk;
  const bool absolute = !folder.empty() && folder.front() == '/';
  const std::vector<std::string> parts = componentsOf(folder);
  walk.reached = absolute ? "/" : ".";
  walk.current.reset(::open(walk.reached.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const auto fail = [&walk](ForeignControl problem) {
    walk.problem = std::move(problem);
    return std::move(walk);
  };
  if (!walk.current) return fail(control(ForeignControl::Kind::unexamined, walk.reached, false, nullptr, errno));
  if (::fstat(walk.current.get(), &walk.st) != 0) {
    return fail(control(ForeignControl::Kind::unexamined, walk.reached, false, nullptr, errno));
  }
  if (auto problem = itemProblem(walk.st, walk.reached, false, !parts.empty())) return fail(std::move(*problem));

  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    walk.reached = joined(walk.reached, name);
    if (name == "..") return fail(control(ForeignControl::Kind::unexamined, walk.reached, false, nullptr, EINVAL));
    UniqueFd next(openNoSymlinks(walk.current.get(), name.c_str(), O_PATH | O_NOFOLLOW));
    // Someone else's folder may come and go at the name meanwhile: a few tries settle who has it.
    for (int tries = 0; !next && errno == ENOENT && make && tries < 8; ++tries) {
      if (::mkdirat(walk.current.get(), name.c_str(), 0777) == 0) {
        created.push_back(walk.reached);
      } else if (errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "could not create " + walk.reached);
      }
      next.reset(openNoSymlinks(walk.current.get(), name.c_str(), O_PATH | O_NOFOLLOW));
    }
    if (!next) {
      const int error = errno;
      walk.stopError = error;
      if (error == ENOENT) return walk;   // made by root from here on
      if (error == ENOTDIR) return walk;  // no folder there: nothing of it to act on
      if (error == ELOOP) return fail(control(ForeignControl::Kind::symbolicLink, walk.reached, false));
      return fail(control(ForeignControl::Kind::unexamined, walk.reached, false, nullptr, error));
    }
    if (::fstat(next.get(), &walk.st) != 0) {
      return fail(control(ForeignControl::Kind::unexamined, walk.reached, false, nullptr, errno));
    }
    if (S_ISLNK(walk.st.st_mode))
      return fail(control(ForeignControl::Kind::symbolicLink, walk.reached, false, &walk.st));
    const bool last = i + 1 == parts.size();
    if (auto problem = itemProblem(walk.st, walk.reached, false, !last)) return fail(std::move(*problem));
    if (!S_ISDIR(walk.st.st_mode)) {
      walk.stopError = ENOTDIR;
      return walk;
    }
    walk.parent = std::move(walk.current);
    walk.current = std::move(next);
  }
  walk.complete = true;
  return walk;
}

// What someone else controls below a folder the walk holds; none when everything is root's.
std::optional<ForeignControl> insideProblem(const ComponentWalk& walk) {
  TreeCheck::Job top{UniqueFd(::openat(walk.current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), walk.reached};
  if (!top.folder) return control(ForeignControl::Kind::unexamined, walk.reached, false, nullptr, errno);
  TreeCheck check(walk.st.st_dev);
  ParallelWalk<TreeCheck::Job>::run(
      std::move(top),
      [&check](TreeCheck::Job& job, ParallelWalk<TreeCheck::Job>& walker) { check.visit(job, walker); });
  return check.result();
}

}  // namespace

std::optional<ForeignControl> foreignControl(const std::string& folder) {
  std::vector<std::string> created;
  ComponentWalk walk = walkComponents(folder, false, created);
  if (walk.problem) return std::move(walk.problem);
  if (!walk.complete) return std::nullopt;
  return insideProblem(walk);
}

std::variant<RootOnlyFolder, ForeignControl> makeRootOnlyFolder(const std::string& folder) {
  std::vector<std::string> created;
  // What was made here is empty and root's: it goes again, innermost first.
  const auto takeBack = [&created] {
    for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
  };
  ComponentWalk walk;
  try {
    walk = walkComponents(folder, true, created);
  } catch (...) {
    takeBack();
    throw;
  }
  RootOnlyFolder made;
  const auto refuse = [&takeBack](ForeignControl problem) -> std::variant<RootOnlyFolder, ForeignControl> {
    takeBack();
    return problem;
  };
  if (walk.problem) return refuse(std::move(*walk.problem));
  if (!walk.complete) {
    return refuse(control(ForeignControl::Kind::unexamined, walk.reached, false, nullptr, walk.stopError));
  }
  if (auto problem = insideProblem(walk)) return refuse(std::move(*problem));
  made.parent = std::move(walk.parent);
  made.folder = std::move(walk.current);
  made.created = std::move(created);
  return made;
}

std::optional<ForeignControl> foreignControlForRoot(const std::string& folder) {
  if (::geteuid() != 0) return std::nullopt;
  return foreignControl(folder);
}

}  // namespace tolvane::platform
