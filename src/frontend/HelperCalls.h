#pragma once

#include <chrono>
#include <memory>

namespace tolvane {
// Named here only for the tests' constructor; a front end never sees its definition.
class XPCTransport;
}  // namespace tolvane

namespace tolvane::frontend {

// The helper's calls a front end makes besides the volume operations, each on a connection of its
// own. Every call blocks until the helper answered or the time limit passed: run it off the main
// executor.
class HelperClient {
 public:
  // The helper's socket, each call limited to `timeout`.
  [[nodiscard]] static HelperClient live(std::chrono::seconds timeout);
  // Over a transport of the core's (tests).
  explicit HelperClient(std::shared_ptr<const XPCTransport> transport);

  // Asks the helper to write the `tolvane` launcher as root. A reply without a message is success,
  // whatever its code; one with a message throws the refusal its code names (a HelperError:
  // refused, Full Disk Access required, reserved location). No reply, or one that cannot be read,
  // throws a HelperError transport failure.
  void installCommandLineLauncher() const;

 private:
  std::shared_ptr<const XPCTransport> transport_;
};

}  // namespace tolvane::frontend
