#pragma once

#include "core/errors/HelperError.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvane {
// Named here only for the tests' constructor; a front end never sees its definition.
class XPCTransport;
}  // namespace tolvane

namespace tolvane::frontend {

// Whether the helper answers a ping within `timeout`: none when it did, else why it did not (a
// daemon that turns the ping away counts as no answer). Never throws; safe to call from any thread.
// Blocks up to the time limit: run it off the main executor.
using HelperPing = std::function<std::optional<HelperError>(std::chrono::duration<double> timeout)>;

// Pings the socket the clients use (TOLVANE_HELPER_SOCKET, else the build setting).
[[nodiscard]] HelperPing liveHelperPing();
// Pings the daemon at one socket path.
[[nodiscard]] HelperPing helperPingAt(std::string socketPath);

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
