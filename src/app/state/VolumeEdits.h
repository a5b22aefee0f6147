#pragma once

#include "core/model/Volume.h"

#include <functional>
#include <optional>
#include <string>

namespace tolvane::app {

// Makes the bookmark of a folder; none when it cannot.
using BookmarkCapture = std::function<std::optional<std::string>(const std::string& folderPath)>;

// Takes the detail view's edited copy into `volume`: size, mount path (canonical, without a
// trailing "/"), custom name and options. Id and mount and unmount times stay. When the path
// changed, the bookmark is made anew of the new path (none when that fails); otherwise it stays.
void applyEdits(Volume& volume, const Volume& edited, const BookmarkCapture& capture);
// The same with the real bookmark (MountPathBookmarks::captureBookmark).
void applyEdits(Volume& volume, const Volume& edited);

}  // namespace tolvane::app
