#pragma once

#include "app/state/FullDiskAccessSettings.h"
#include "app/ui/UrlOpener.h"

#include <string>
#include <vector>

namespace tolvane::app {

// The main window's "open settings" of the privilege alert: FullDiskAccessSettings' candidates,
// tried in order through the desktop's URL handler.
void openFullDiskAccessSettings(UrlOpener& opener,
                                const std::vector<std::string>& links = FullDiskAccessSettings::candidates());

}  // namespace tolvane::app
