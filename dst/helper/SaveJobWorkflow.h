#pragma once

#include "core/model/Volume.h"
#include "helper/HelperMode.h"

#include <functional>
#include <string>

namespace tolvane::helper {

// The save job's save: the save-to-storage workflow the app and the tool use, built on the user's
// data directory with the request's rclone; `unmount` runs between the upload and the copy back.
void saveThroughWorkflow(const ExternalUnmountSaveRequest& request, const std::string& dataDirectory,
                         const Volume& volume, const std::function<void(const Volume&)>& unmount);

}  // namespace tolvane::helper
