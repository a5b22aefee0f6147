#pragma once

#include "core/model/Volume.h"
#include "observability/TolvaneError.h"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::app {

// The words of the main window's alerts, confirmations and sheets.
struct MainWindowDialogTexts {
  static constexpr std::string_view genericErrorTitle = "Tolvane Error";
  static constexpr std::string_view unexpectedError = "An unexpected error occurred.";
  static constexpr std::string_view ok = "OK";
  static constexpr std::string_view cancel = "Cancel";

  // The helper, root though it is, could not reach a folder (the design's Full Disk Access alert).
  static constexpr std::string_view fullDiskAccessTitle = "The Helper Cannot Reach This Folder";
  static constexpr std::string_view fullDiskAccessMessage =
      "Tolvane cannot create a Tolvane at this location: the helper, although it runs as root, cannot reach it. A "
      "security policy (AppArmor or SELinux) may confine the helper, or the folder lies on a network or FUSE file "
      "system that refuses root.\n\nMake sure the helper service runs (`systemctl status "
      "com.marbleth.tolvane.helper`), then try again.";
  static constexpr std::string_view openHelp = "Open Help";

  static constexpr std::string_view recoveredTitle = "Disk Removed — Files Preserved";
  static constexpr std::string_view recoveredFallback =
      "Your files are safely preserved. Use Show in File Manager to open them.";
  static constexpr std::string_view showInFileManager = "Show in File Manager";

  static constexpr std::string_view toolInstalledTitle = "Tolvane command line tool was successfully installed!";

  static constexpr std::string_view unmountButton = "Unmount";
  static constexpr std::string_view unmountConfirmMessage =
      "All contents created during the session will be permanently lost. This cannot be undone.";

  static constexpr std::string_view deleteFolderButton = "Delete folder";
  static constexpr std::string_view keepFolderButton = "Keep folder";
  static constexpr std::string_view deleteDialogMessage =
      "The Tolvane can be deleted or kept as a folder with its data.";

  static constexpr std::string_view consentTitle = "Improving user experience";
  static constexpr std::string_view consentCheckbox = "Help developers by sharing analytics data";
  static constexpr std::string_view consentContinue = "Continue";

  // The generic alert's message: the error's own text (cut in the middle beyond 50 lines), the
  // fallback for an error without one, "" for no error (while the alert closes).
  [[nodiscard]] static std::string genericErrorMessage(const TolvaneError* error);
  // The preserved-files alert's message for a pending recovery folder ("" for none); the folder
  // itself is not named.
  [[nodiscard]] static std::string recoveredMessage(const std::optional<std::string>& recoveredPath);
  // "The tool has been installed at "<path>".\nRun "tolvane --help" in terminal to learn more."
  [[nodiscard]] static std::string toolInstalledMessage(std::string_view launcherPath);
  // "Unmount <name>?", "Volume" standing in for no volume.
  [[nodiscard]] static std::string unmountConfirmTitle(const std::optional<Volume>& volume);
  // "Destroy "<name>"?", "Volume" standing in for no name.
  [[nodiscard]] static std::string deleteDialogTitle(const std::optional<std::string>& volumeName);
};

}  // namespace tolvane::app
