#pragma once

#include <optional>
#include <string>

#include "core/errors/HelperError.h"

namespace tolvane {

// Why the helper daemon did not answer a ping, told so a user can act on it: installed but not
// running (no socket), stopped or crashed (a socket nobody accepts on), hung (no reply in time),
// or not installed at all (then the sudo texts stand alone).
class HelperOutage {
 public:
  enum class Kind { notInstalled, notRunning, refusing, unreachable, hung, closedConnection, otherFailure };

  // What the caller saw and found: the probe's failure, the socket it tried, whether a file is at
  // that path and whether this user may connect to it, and whether a helper is installed here.
  struct Facts {
    std::string socketPath;
    bool socketExists = false;
    bool socketWritable = false;
    bool helperInstalled = false;
  };

  [[nodiscard]] static HelperOutage classify(const HelperError& failure, const Facts& facts);
  // The same with the facts looked up on this machine.
  [[nodiscard]] static HelperOutage observe(const HelperError& failure, const std::string& socketPath);
  // A helper counts as installed when its program or its systemd unit is in place, or when
  // TOLVANE_HELPER_SOCKET names an instance to use.
  [[nodiscard]] static bool helperInstalled();

  [[nodiscard]] Kind kind() const { return kind_; }
  // What is wrong with the helper and how to start it; none when no helper is installed.
  [[nodiscard]] std::optional<std::string> notice() const;

  // The commands the texts give.
  [[nodiscard]] static std::string startCommand();
  [[nodiscard]] static std::string restartCommand();

 private:
  HelperOutage(Kind kind, std::string socketPath, std::string detail)
      : kind_(kind), socketPath_(std::move(socketPath)), detail_(std::move(detail)) {}

  Kind kind_;
  std::string socketPath_;
  std::string detail_;  // the time-out in whole seconds, or the transport's own text
};

}  // namespace tolvane
