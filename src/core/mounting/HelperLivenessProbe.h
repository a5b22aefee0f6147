#pragma once

#include "core/errors/HelperError.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tolvane {

// Whether the helper daemon answers a ping within a time-out. The production form pings the
// daemon's socket; tests install any function of the same shape.
class HelperLivenessProbe {
 public:
  using Seconds = std::chrono::duration<double>;
  // None when the daemon answered, else why it did not. Must be safe to call from any thread.
  using Function = std::function<std::optional<HelperError>(Seconds timeout)>;

  explicit HelperLivenessProbe(Function probe, std::string socketPath = {})
      : probe_(std::move(probe)), socketPath_(std::move(socketPath)) {}
  // Pings the socket clients use (TOLVANE_HELPER_SOCKET, else the build setting).
  [[nodiscard]] static HelperLivenessProbe live();
  // Pings the daemon at one socket path.
  [[nodiscard]] static HelperLivenessProbe pinging(std::string socketPath);

  [[nodiscard]] bool probe(Seconds timeout) const { return !failure(timeout); }
  // Never throws: the transport's error comes back as the value.
  [[nodiscard]] std::optional<HelperError> failure(Seconds timeout) const { return probe_(timeout); }

  // The socket this probe pings; empty for a probe built from a bare function.
  [[nodiscard]] const std::string& socketPath() const { return socketPath_; }

  [[nodiscard]] static std::optional<HelperError> realProbe(Seconds timeout);
  [[nodiscard]] static std::optional<HelperError> ping(const std::string& socketPath, Seconds timeout);

 private:
  Function probe_;
  std::string socketPath_;
};

}  // namespace tolvane
