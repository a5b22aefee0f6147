/*
 * Adds and removes utab entries through libmount, reporting failure as text and success as an
 * empty optional. Both public functions build an update and describe the change with
 * mnt_update_set_fs: a filesystem without a target means a mount, a target without a filesystem an
 * unmount. The result code then goes to a shared helper, which decides whether the table needs
 * writing.
 */
#include "platform/UserspaceMountOptions.h"

#include <libmount/libmount.h>

#include <cstring>
#include <memory>

namespace tolvane::platform::UserspaceMountOptions {
namespace {

struct FsFree {
  void operator()(libmnt_fs* fs) const { mnt_unref_fs(fs); }
};
struct UpdateFree {
  void operator()(libmnt_update* update) const { mnt_free_update(update); }
};

// libmount returns negated errno values, while strerror wants them positive: -13 is looked up as
// 13, "Permission denied".
std::optional<std::string> failure(const std::string& what, int rc) {
  return what + ": " + std::strerror(rc < 0 ? -rc : rc);
}

// Writes the update; libmount takes its own lock on the utab.
std::optional<std::string> apply(libmnt_update* update, int setResult, const std::string& what) {
  if (setResult < 0) return failure(what, setResult);
  // 1: nothing to write (no user-space option, or nothing recorded).
  if (setResult == 1 || !mnt_update_is_ready(update)) return std::nullopt;
  if (const int rc = mnt_update_table(update, nullptr); rc != 0) return failure(what, rc);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> record(const std::string& mountPoint, const std::string& source,
                                  const std::string& options) {
  std::unique_ptr<libmnt_fs, FsFree> fs(mnt_new_fs());
  std::unique_ptr<libmnt_update, UpdateFree> update(mnt_new_update());
  if (!fs || !update) return std::string("cannot record the mount options: out of memory");
  // Each setter can fail on its own, and the chain stops at the first that does, so an
  // incompletely described mount never reaches the update.
  if (mnt_fs_set_source(fs.get(), source.c_str()) != 0 || mnt_fs_set_target(fs.get(), mountPoint.c_str()) != 0 ||
      mnt_fs_set_fstype(fs.get(), "tmpfs") != 0 || mnt_fs_set_root(fs.get(), "/") != 0 ||
      mnt_fs_set_options(fs.get(), options.c_str()) != 0) {
    return std::string("cannot record the mount options of ") + mountPoint;
  }
  return apply(update.get(), mnt_update_set_fs(update.get(), 0, nullptr, fs.get()),
               "cannot record the mount options of " + mountPoint);
}

std::optional<std::string> forget(const std::string& mountPoint) {
  std::unique_ptr<libmnt_update, UpdateFree> update(mnt_new_update());
  if (!update) return std::string("cannot forget the mount options: out of memory");
  // With no filesystem given, the mount point alone selects the entry to drop.
  return apply(update.get(), mnt_update_set_fs(update.get(), 0, mountPoint.c_str(), nullptr),
               "cannot forget the mount options of " + mountPoint);
}

}  // namespace tolvane::platform::UserspaceMountOptions
