#pragma once

#include "core/model/ProcessContext.h"
#include "frontend/VolumeMounting.h"
#include "observability/TolvaneError.h"

#include <set>
#include <string>
#include <string_view>

namespace tolvane::app {

// The failure a UI-test run asks for: "Forced mount failure for UI test at <path>."
class StubMountError final : public TolvaneError {
 public:
  explicit StubMountError(std::string path);

  [[nodiscard]] const std::string& path() const { return path_; }

  [[nodiscard]] std::optional<std::string> errorDescription() const override { return std::string(what()); }
  [[nodiscard]] std::string_view typeName() const override { return "StubMountError"; }
  // No cases: telemetry files it under the type's name.
  [[nodiscard]] std::string_view caseName() const override { return {}; }

  bool operator==(const StubMountError& other) const { return path_ == other.path_; }

 private:
  std::string path_;
};

// The backend of preview and test runs: nothing is mounted and no helper is needed. A mount of a
// path listed in TOLVANE_UI_TESTING_FAIL_MOUNTS fails with StubMountError; everything else
// succeeds, and the Full Disk Access probe always answers yes.
class StubVolumeBackend final : public frontend::VolumeMounting {
 public:
  static constexpr std::string_view kFailMountsVariable = "TOLVANE_UI_TESTING_FAIL_MOUNTS";

  // The failing paths from the process environment, read now.
  StubVolumeBackend();
  explicit StubVolumeBackend(const EnvironmentLookup& environment);
  explicit StubVolumeBackend(std::set<std::string> failingMountPaths);

  // The pieces of `value` between commas, empty pieces left out and the rest exactly as written (no
  // trimming, a trailing "/" kept), since a mount path is compared as an exact string.
  [[nodiscard]] static std::set<std::string> failingMountPathsFrom(std::string_view value);

  void create(const Volume& volume) override;
  void unmount(const Volume& volume) override;
  void remount(const Volume& volume) override;
  [[nodiscard]] bool probeFullDiskAccess() override { return true; }

  [[nodiscard]] const std::set<std::string>& failingMountPaths() const { return failingMountPaths_; }

 private:
  std::set<std::string> failingMountPaths_;
};

}  // namespace tolvane::app
