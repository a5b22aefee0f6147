#pragma once

#include "platform/RootOnlyFolder.h"

#include <optional>
#include <string>

namespace tolvane::ForeignControlText {

// What lets another user change the place: "\"/home/u/b\" belongs to another user",
// "\"/srv/x/pub\" inside it is writable by other users", "\"/var/run\" is a symbolic link".
[[nodiscard]] std::string what(const platform::ForeignControl& control);

// How root gets a volume there all the same: run the tool as the user the place belongs to
// ("sudo -u u tolvane create …"), make the place root's alone, or name the folder by its real path.
[[nodiscard]] std::string wayOut(const platform::ForeignControl& control);

// After root saved a volume but copied nothing back into `folder`: how to get the saved content
// there by hand, from the local snapshot folder `snapshot` (none: it is in a remote store). Into a
// place that is another user's, that user writes what root only reads; anywhere else root copies
// once the place is root's alone.
[[nodiscard]] std::string copyIn(const platform::ForeignControl& control, const std::string& folder,
                                 const std::optional<std::string>& snapshot);

// Root's delete of a volume left its folder alone, as `control` lets another user change it: says
// so, and where the volume's saved copy went when the delete kept one (`savedCopy`: the content
// that never reached the folder, moved aside into the data directory's "recovered" folder).
[[nodiscard]] std::string notDeleted(const std::string& folder, const platform::ForeignControl& control,
                                     const std::optional<std::string>& savedCopy);

}  // namespace tolvane::ForeignControlText
