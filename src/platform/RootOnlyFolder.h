#pragma once

#include "util/UniqueFd.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::platform {

// What lets a user other than root change a folder root would act on by path: a component on the
// way to it, or an item inside it. Whoever can rename a component can point the path elsewhere
// (at /etc, say) between two of root's steps; whoever owns a folder inside can do the same below
// it, and a file of someone else's that root writes into is theirs to read.
struct ForeignControl {
  enum class Kind {
    symbolicLink,      // a component on the way is a symbolic link
    otherOwner,        // it belongs to another user
    writableByOthers,  // root's, but its group or others may write to it
    unexamined,        // it could not be looked at (`error`)
  };
  Kind kind = Kind::otherOwner;
  std::string path;     // the component or the item, as the path to it was given
  bool inside = false;  // an item below the folder, not a component on the way to it
  uid_t owner = 0;
  std::string ownerName;  // the owner's login name; empty without an account
  int error = 0;

  bool operator==(const ForeignControl&) const = default;
};

// The rule safe root tools keep: none when only root can change `folder` and everything in it.
// Every component from "/" down to the folder (relative paths from the working directory, "." the
// working directory itself) is looked at without following a link: each must be root's and
// writable by no one else, except that one on the way may be a sticky folder like /tmp (its next
// component is root's, so no one else may rename or remove it); the folder itself may not be
// writable by others, sticky or not. A missing component ends the walk: what root makes there is
// root's. Then every item below the folder, on its file system, but a symbolic link, must be
// root's, and no folder among them writable by its group or others. Blocking: reads the whole tree.
[[nodiscard]] std::optional<ForeignControl> foreignControl(const std::string& folder);

// The folder root keeps a volume over, made where missing and found root's alone: the folder and
// the one holding it, opened without following a link (O_PATH), and the folders made on the way
// (outermost first). Root acts on these, not on the path again.
struct RootOnlyFolder {
  UniqueFd parent;
  UniqueFd folder;
  std::vector<std::string> created;
};

// `foreignControl` for a folder root is about to use, with every missing component made there and
// then (mkdirat on the component held before it) and checked like one that was there: a user who
// puts a folder of theirs at a missing name first makes it fail, instead of root's mount or import
// going through their folder. What someone else controls, or (as `unexamined`, ENOTDIR) a way that
// ends in something other than a folder; the folders made before a refusal are removed again.
// Throws std::system_error when a folder cannot be made.
[[nodiscard]] std::variant<RootOnlyFolder, ForeignControl> makeRootOnlyFolder(const std::string& folder);

// `foreignControl` in a process running as root; none in any other, whose steps are its user's own.
[[nodiscard]] std::optional<ForeignControl> foreignControlForRoot(const std::string& folder);

}  // namespace tolvane::platform
