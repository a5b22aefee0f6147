#pragma once

#include "platform/RootOnlyFolder.h"

#include <string>

namespace tolvane::ForeignControlText {

// What lets another user change the place: "\"/home/u/b\" belongs to another user",
// "\"/srv/x/pub\" inside it is writable by other users", "\"/var/run\" is a symbolic link".
[[nodiscard]] std::string what(const platform::ForeignControl& control);

// How root gets a volume there all the same: run the tool as the user the place belongs to
// ("sudo -u u tolvane create …"), make the place root's alone, or name the folder by its real path.
[[nodiscard]] std::string wayOut(const platform::ForeignControl& control);

}  // namespace tolvane::ForeignControlText
