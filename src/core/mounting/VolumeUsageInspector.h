#pragma once

#include "core/model/VolumeProcess.h"
#include "platform/ProcessRunner.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Which processes hold files or working directories on a mounted volume, from lsof's field
// output. The calling process, the desktop indexers and the helper daemon (whose guard descriptor
// sits on every volume it mounted) are left out.
class VolumeUsageInspector {
 public:
  static constexpr std::string_view kLsofPath = "/usr/bin/lsof";

  VolumeUsageInspector(std::shared_ptr<ProcessRunner> runner, std::int32_t ownPID)
      : runner_(std::move(runner)), ownPID_(ownPID) {}

  // Runs lsof through the runner's plain form. lsof's exit status and standard error are not
  // consulted (it ends with 1 when nothing holds the path). Throws what the runner throws.
  [[nodiscard]] std::vector<VolumeProcess> processesUsing(const std::string& mountPath) const;

  // The lsof arguments for a mount path.
  [[nodiscard]] static std::vector<std::string> arguments(const std::string& mountPath);

  // Parses lsof's "-F pcfn" output from its raw bytes; names and commands that are not UTF-8 are
  // repaired, never dropped. Malformed lines are skipped.
  [[nodiscard]] static std::vector<VolumeProcess> parse(std::string_view output, std::int32_t ownPID);

  // True for a command name that belongs to an ignored process. The kernel cuts command names
  // to 15 bytes, and lsof reports them so, so a longer ignored name also matches its first 15.
  [[nodiscard]] static bool isIgnoredCommand(std::string_view command);

 private:
  std::shared_ptr<ProcessRunner> runner_;
  std::int32_t ownPID_;
};

}  // namespace tolvane
