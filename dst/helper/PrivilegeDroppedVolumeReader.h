#pragma once

#include "helper/VolumeRepositoryReading.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace tolvane::helper {

// Reads a user's volumes without root: starts the helper's own program in its read mode (which
// drops to the user and prints the list) and waits at most `timeout` for it. A child still running
// then is asked to end (SIGTERM); one still running after `grace` is killed and reaped, so the
// daemon never keeps a stray child. The child inherits no descriptor of the daemon but the pipes.
class PrivilegeDroppedVolumeReader final : public VolumeRepositoryReading {
 public:
  struct Settings {
    std::optional<std::string> executable;  // the helper program; none: nothing can be read
    std::chrono::milliseconds timeout{2000};
    std::chrono::milliseconds grace{1000};
    Environment extraEnvironment;  // set in the child's environment besides the request's
    std::size_t maxOutputBytes = 32u << 20;
  };

  explicit PrivilegeDroppedVolumeReader(Settings settings) : settings_(std::move(settings)) {}

  [[nodiscard]] std::optional<std::vector<Volume>> readVolumes(const ConsoleUser& user) override;

 private:
  Settings settings_;
};

}  // namespace tolvane::helper
