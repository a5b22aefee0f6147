#pragma once

#include "core/model/ProcessContext.h"

#include <string>
#include <string_view>

namespace tolvane {

// The shared data directory of the app, the tool and the helper's children.
namespace AppSupportLocator {

inline constexpr std::string_view folderName = "Tolvane";
inline constexpr std::string_view rootDirectoryOverrideKey = "TOLVANE_APP_SUPPORT_DIR";

// "<home>/.local/share/Tolvane": the one rule from a home folder to the data directory. The root
// helper calls it with the home of the user it acts for.
[[nodiscard]] std::string dataDirectoryForHome(std::string_view home);

// The data directory, computed on every call:
//  1. TOLVANE_APP_SUPPORT_DIR when set and not empty, as it is (a relative path against the
//     current directory; no "Tolvane" appended);
//  2. else `dataDirectoryForHome` of the user's home ($HOME, else the password entry);
//  3. else "<tmp>/Tolvane-<uid>", created 0700 and accepted only when `lstat` shows a directory
//     (not a symlink) owned by the uid with no group or other access. Never a folder shared by
//     all users.
// Throws std::system_error when the fallback of step 3 cannot be made safe.
[[nodiscard]] std::string rootDirectory(const ProcessContext& context = ProcessContext::current());

// `rootDirectory`, created when missing: every missing folder on the way is made 0700. An
// existing folder is accepted as it is. Throws std::system_error when it cannot be created or
// is not a directory.
std::string createRootDirectory(const ProcessContext& context = ProcessContext::current());

}  // namespace AppSupportLocator
}  // namespace tolvane
