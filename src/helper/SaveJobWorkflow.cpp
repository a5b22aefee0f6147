#include "helper/SaveJobWorkflow.h"

#include <stdexcept>

namespace tolvane::helper {

void saveThroughWorkflow(const ExternalUnmountSaveRequest&, const std::string&, const Volume&,
                         const std::function<void(const Volume&)>&) {
  // Until the save workflow is wired in, nothing is unmounted unsaved: the job fails and the
  // volume stays mounted and guarded.
  throw std::runtime_error("the save workflow is not available in this build");
}

}  // namespace tolvane::helper
