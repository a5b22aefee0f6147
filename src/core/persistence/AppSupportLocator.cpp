/*
 * Works out the path of the data directory and, on request, creates it. `rootDirectory` takes the
 * override, then the home folder, then a per-user temporary folder, which is created and checked
 * on the spot. `createRootDirectory` starts from that path and makes the missing folders from the
 * top down.
 */
#include "core/persistence/AppSupportLocator.h"

#include "core/model/PathNormalizer.h"
#include "util/SystemError.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace tolvane::AppSupportLocator {
namespace {

std::string joined(std::string_view directory, std::string_view name) {
  auto base = withoutTrailingSlash(directory);
  // The root folder already ends in a slash: "/" and "tmp" give "/tmp", not "//tmp".
  if (base != "/") base += '/';
  return base + std::string(name);
}

// A folder only this user can reach, or a refusal: another user could otherwise pre-create the
// name in a shared temporary directory (or plant a symlink there) and read or redirect our data.
std::string perUserTemporaryDirectory(const ProcessContext& context) {
  const auto path = joined(context.temporaryDirectory, std::string(folderName) + "-" + std::to_string(context.uid));
  // Creating first and asking afterwards leaves no gap between a check and the creation. `created`
  // then decides how the mode is handled: a new folder is set to 0700, an existing one that is too
  // open is refused, not repaired.
  const bool created = ::mkdir(path.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) throwErrno("cannot create the data directory " + path);
  struct stat info{};
  // `lstat` looks at the entry itself; `stat` would follow a symbolic link and the next check
  // could not see it.
  if (::lstat(path.c_str(), &info) != 0) throwErrno("cannot inspect the data directory " + path);
  if (S_ISLNK(info.st_mode)) throwErrno(ELOOP, "the data directory " + path + " is a symbolic link");
  if (!S_ISDIR(info.st_mode)) throwErrno(ENOTDIR, "the data directory " + path + " is not a directory");
  if (info.st_uid != context.uid) throwErrno(EPERM, "the data directory " + path + " belongs to another user");
  // The umask can take bits away from the mode given to `mkdir`: 0277 would leave 0500.
  if (created && ::chmod(path.c_str(), 0700) != 0) throwErrno("cannot restrict the data directory " + path);
  if (!created && (info.st_mode & 077) != 0) throwErrno(EPERM, "the data directory " + path + " is open to other users");
  return path;
}

}  // namespace

std::string dataDirectoryForHome(std::string_view home) {
  return joined(joined(joined(home, ".local"), "share"), folderName);
}

std::string rootDirectory(const ProcessContext& context) {
  if (auto override = context.environment(rootDirectoryOverrideKey); override && !override->empty()) {
    if (override->starts_with('/')) return *override;
    // With the current directory /work, the override "data" gives /work/data.
    return joined(context.currentDirectory(), *override);
  }
  if (auto home = context.home()) return dataDirectoryForHome(*home);
  return perUserTemporaryDirectory(context);
}

std::string createRootDirectory(const ProcessContext& context) {
  const auto root = rootDirectory(context);
  // Walk down from the top, making each missing folder 0700 (regardless of the umask).
  std::string prefix;
  std::size_t position = 0;
  // For "/a/b" the prefixes are "" (skipped), "/a" and "/a/b"; `position` then becomes 5, past the
  // size of 4, and the loop ends.
  while (position <= root.size()) {
    const auto slash = root.find('/', position);
    const auto end = slash == std::string::npos ? root.size() : slash;
    prefix = root.substr(0, end);
    position = end + 1;
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      if (::chmod(prefix.c_str(), 0700) != 0) throwErrno("cannot restrict the data directory " + prefix);
    } else if (errno != EEXIST) {
      throwErrno("cannot create the data directory " + root);
    }
  }
  struct stat info{};
  // `stat` follows links, so a root that is a symbolic link to a directory is accepted here.
  if (::stat(root.c_str(), &info) != 0) throwErrno("cannot inspect the data directory " + root);
  if (!S_ISDIR(info.st_mode)) throwErrno(ENOTDIR, "the data directory " + root + " is not a directory");
  return root;
}

}  // namespace tolvane::AppSupportLocator
