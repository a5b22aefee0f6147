/*
 * Simulates volume operations without mounting: create and unmount do nothing, and remount throws
 * only when the volume's mount path is in a set fixed at construction, given directly or parsed
 * from an environment variable.
 */
#include "app/state/StubVolumeBackend.h"

#include <utility>

namespace tolvane::app {

StubMountError::StubMountError(std::string path) : path_(std::move(path)) {
  setWhat("Forced mount failure for UI test at " + path_ + ".");
}

StubVolumeBackend::StubVolumeBackend() : StubVolumeBackend(EnvironmentLookup(&processEnvironmentValue)) {}

StubVolumeBackend::StubVolumeBackend(const EnvironmentLookup& environment) {
  // An empty lookup function would throw when called; returning here leaves the set empty, so no
  // mount fails.
  if (!environment) return;
  if (const auto value = environment(kFailMountsVariable)) failingMountPaths_ = failingMountPathsFrom(*value);
}

StubVolumeBackend::StubVolumeBackend(std::set<std::string> failingMountPaths)
    : failingMountPaths_(std::move(failingMountPaths)) {}

std::set<std::string> StubVolumeBackend::failingMountPathsFrom(std::string_view value) {
  std::set<std::string> paths;
  while (!value.empty()) {
    const auto comma = value.find(',');
    // Without a comma, substr takes the whole rest. "/a,,/b" yields "/a" and "/b".
    const std::string_view piece = value.substr(0, comma);
    if (!piece.empty()) paths.emplace(piece);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return paths;
}

void StubVolumeBackend::create(const Volume&) {}

void StubVolumeBackend::unmount(const Volume&) {}

void StubVolumeBackend::remount(const Volume& volume) {
  if (failingMountPaths_.contains(volume.mountPath())) throw StubMountError(volume.mountPath());
}

}  // namespace tolvane::app
