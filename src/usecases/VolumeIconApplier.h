#pragma once

#include "platform/ProcessRunner.h"
#include "observability/Logging.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Puts the volume icon on a mounted volume as the folder's custom icon, through `gio set` (gvfs
// keeps it in its own metadata store, outside the folder). Where gio cannot set metadata (no gio,
// root, SSH, no gvfs) the volume gets no icon: nothing is ever written into the user's folder for
// it. That is the normal road there, noted once per process at debug level. Blocking (it runs a
// program): call it off the main executor. Never throws. Without the icon resource no icon is put:
// said once per process at debug level, with the file and where it was looked for. One
// application per folder at a time: a second one for a folder already at work returns at once.
class VolumeIconApplier {
 public:
  static constexpr std::string_view kIconResourceName = "volume-icon.icns";
  static constexpr std::string_view kGioPath = "/usr/bin/gio";

  using IconLocator = std::function<std::optional<std::filesystem::path>()>;

  // `searchedPlaces` says where `locateIcon` looks, for the note when it finds nothing.
  VolumeIconApplier(LoggerPtr log, IconLocator locateIcon, std::shared_ptr<ProcessRunner> runner,
                    std::string gioPath = std::string(kGioPath), std::string searchedPlaces = {});
  // The process logger, the installed resource, the system process runner and /usr/bin/gio.
  [[nodiscard]] static VolumeIconApplier live();

  // The first readable "volume-icon.icns" in the resource folders (ResourceLocator).
  [[nodiscard]] static std::optional<std::filesystem::path> installedIcon();
  // The resource folders `installedIcon` looks in, as one text.
  [[nodiscard]] static std::string installedIconPlaces();
  // gio's arguments that set the folder's custom icon: set -t string <path> metadata::custom-icon <file URI>.
  [[nodiscard]] static std::vector<std::string> gioArguments(const std::string& mountPath,
                                                             const std::filesystem::path& icon);

  void apply(const std::string& mountPath) const;

 private:
  [[nodiscard]] bool setCustomIcon(const std::string& mountPath, const std::filesystem::path& icon) const;

  LoggerPtr log_;
  IconLocator locateIcon_;
  std::shared_ptr<ProcessRunner> runner_;
  std::string gioPath_;
  std::string searchedPlaces_;
};

}  // namespace tolvane
