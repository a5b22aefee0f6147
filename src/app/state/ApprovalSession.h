#pragma once

#include "core/model/ExternalUnmountApprovalPolicy.h"

#include <functional>
#include <optional>
#include <string>

namespace tolvane::app {

// Where the system asks the app about unmounts it did not start. A session that can refuse uses
// the answer; the Linux session (MountTableApprovalSession) learns of an unmount only after it
// happened and cannot refuse: there the helper's guard is what keeps the content.
class ApprovalSession {
 public:
  using Action = ExternalUnmountApprovalPolicy::Action;
  // Called on the main executor with the mount path of the file system being unmounted (none when
  // the system did not say).
  using RequestHandler = std::function<Action(const std::optional<std::string>& mountPath)>;

  ApprovalSession() = default;
  ApprovalSession(const ApprovalSession&) = delete;
  ApprovalSession& operator=(const ApprovalSession&) = delete;
  virtual ~ApprovalSession() = default;

  // Starts delivering requests; false when the session could not be set up.
  [[nodiscard]] virtual bool open(RequestHandler handler) = 0;
  // Stops delivering: the handler is not called after it returns.
  virtual void close() = 0;
};

}  // namespace tolvane::app
