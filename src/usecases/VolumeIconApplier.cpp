#include "usecases/VolumeIconApplier.h"

#include "core/remote/ResourceLocator.h"
#include "core/mounting/SystemProcessRunner.h"
#include "util/PercentEncoding.h"
#include "observability/Log.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace tolvane {

VolumeIconApplier::VolumeIconApplier(LoggerPtr log, IconLocator locateIcon, std::shared_ptr<ProcessRunner> runner,
                                     std::string gioPath, std::string searchedPlaces)
    : log_(std::move(log)),
      locateIcon_(std::move(locateIcon)),
      runner_(std::move(runner)),
      gioPath_(std::move(gioPath)),
      searchedPlaces_(std::move(searchedPlaces)) {}

VolumeIconApplier VolumeIconApplier::live() {
  return VolumeIconApplier(Log::shared(), &installedIcon, std::make_shared<SystemProcessRunner>(),
                           std::string(kGioPath), installedIconPlaces());
}

std::string VolumeIconApplier::installedIconPlaces() {
  std::string places;
  for (const auto& directory : ResourceLocator::resourceDirectories()) {
    places += (places.empty() ? "" : ", ") + directory.string();
  }
  return places;
}

std::optional<fs::path> VolumeIconApplier::installedIcon() {
  std::error_code error;
  for (const auto& directory : ResourceLocator::resourceDirectories()) {
    const fs::path candidate = directory / kIconResourceName;
    if (::access(candidate.c_str(), R_OK) == 0 && fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> VolumeIconApplier::gioArguments(const std::string& mountPath, const fs::path& icon) {
  static constexpr std::string_view kPathAllowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/";
  return {"set", "-t", "string", mountPath, "metadata::custom-icon", "file://" + percentEncode(icon.string(), kPathAllowed)};
}

namespace {

// One icon task per volume: the create reports the new volume as created and as mounted, and
// each report starts the icon work; the second finds the first at work on the same folder.
std::mutex inFlightMutex;
std::set<std::string> inFlight;

// Where gio cannot set folder metadata (no gio, root without a session bus, SSH, no gvfs) it
// cannot on any volume of this process: said once, at debug level.
std::atomic<bool> noMetadataNoted{false};

// A missing icon resource is missing for every volume of the process: said once per place looked.
std::mutex missingMutex;
std::set<std::string> missingNoted;

}  // namespace

void VolumeIconApplier::apply(const std::string& mountPath) const {
  {
    std::lock_guard guard(inFlightMutex);
    if (!inFlight.insert(mountPath).second) return;
  }
  struct Done {
    const std::string& path;
    ~Done() {
      std::lock_guard guard(inFlightMutex);
      inFlight.erase(path);
    }
  } done{mountPath};

  const auto icon = locateIcon_ ? locateIcon_() : std::nullopt;
  if (!icon) {
    const std::string places = searchedPlaces_.empty() ? std::string("no resource folder") : searchedPlaces_;
    bool first = false;
    {
      std::lock_guard guard(missingMutex);
      first = missingNoted.insert(places).second;
    }
    if (first) {
      log_->debug("No volume icon: " + std::string(kIconResourceName) + " was looked for in " + places,
                  LogPrivacy::private_);
    }
    return;
  }
  if (setCustomIcon(mountPath, *icon)) {
    log_->info("Set volume icon at " + mountPath, LogPrivacy::private_);
    return;
  }
  if (!noMetadataNoted.exchange(true)) {
    log_->debug("gio cannot set folder metadata here; volumes get no custom icon (first at " + mountPath + ")",
                LogPrivacy::private_);
  }
}

bool VolumeIconApplier::setCustomIcon(const std::string& mountPath, const fs::path& icon) const {
  if (!runner_ || gioPath_.empty() || ::access(gioPath_.c_str(), X_OK) != 0) return false;
  try {
    return runner_->run({.executable = gioPath_, .arguments = gioArguments(mountPath, icon)}).exitCode == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tolvane
