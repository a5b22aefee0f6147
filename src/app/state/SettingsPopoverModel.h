#pragma once

#include "app/state/AppDefaults.h"
#include "app/state/AppPreferences.h"
#include "app/state/ObservableValue.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// How the toolbar's items show their labels ("toolbarLabelStyle"); an absent or unknown value is
// the title with the icon.
enum class ToolbarLabelStyle { titleAndIcon, iconOnly, titleOnly };

[[nodiscard]] std::string_view toolbarLabelStyleName(ToolbarLabelStyle style);
[[nodiscard]] ToolbarLabelStyle toolbarLabelStyle(const AppDefaults& defaults);
void setToolbarLabelStyle(AppDefaults& defaults, ToolbarLabelStyle style);

// The main window's toolbar: Feedback, Help Center and Settings, and whether the settings popover
// shows. The popover's own closing (a click outside it) clears the flag.
struct MainToolbarModel {
  static constexpr std::string_view kFeedback = "Feedback";
  static constexpr std::string_view kFeedbackHelp = "Opens a browser to submit feedback";
  static constexpr std::string_view kHelpCenter = "Help Center";
  static constexpr std::string_view kHelpCenterHelp = "Opens the Help Center in your browser";
  static constexpr std::string_view kSettings = "Settings";
  static constexpr std::string_view kSettingsHelp = "Opens application settings";
  // The menu item that opens the popover from the keyboard, and its shortcut (the desktop's usual
  // one for settings).
  static constexpr std::string_view kSettingsMenuItem = "Settings\u2026";
  static constexpr std::string_view kSettingsShortcut = "Ctrl+,";

  ObservableValue<bool> showingSettings{false};

  void toggleSettings() { showingSettings.set(!showingSettings.get()); }
  void settingsClosed() { showingSettings.set(false); }
};

// The settings popover's three switches: start at login (the autostart entry), the tray instead
// of the taskbar ("menuBarMode", off when never stored) and analytics consent. The tray row is
// disabled while the desktop offers no tray, and its tip says why. Main executor only.
class SettingsPopoverModel {
 public:
  enum class Row { openAtLogin, menuBarMode, analyticsConsent };

  static constexpr std::string_view kOpenAtLogin = "Open at login";
  static constexpr std::string_view kMenuBarMode = "Show in system tray instead of taskbar";
  static constexpr std::string_view kAnalytics = "Help developers by sharing analytics data";
  static constexpr std::string_view kNoTrayTip = "This desktop shows no system tray, so Tolvane stays in the taskbar.";

  struct RowState {
    Row row;
    std::string label;
    bool isOn = false;
    bool isEnabled = true;
    // Empty: no tip.
    std::string tip;

    friend bool operator==(const RowState&, const RowState&) = default;
  };

  // `trayAvailable` is asked each time the rows are read.
  SettingsPopoverModel(AppPreferences& preferences, std::shared_ptr<AppDefaults> defaults,
                       std::function<bool()> trayAvailable);

  [[nodiscard]] std::vector<RowState> rows() const;
  [[nodiscard]] RowState row(Row row) const;
  // Flips the row's setting (a disabled row stays as it is).
  void toggle(Row row);

  // Fires after any of the three settings changed, whoever changed it.
  [[nodiscard]] std::vector<async::Connection> observe(std::function<void()> changed);

 private:
  AppPreferences& preferences_;
  std::shared_ptr<AppDefaults> defaults_;
  std::function<bool()> trayAvailable_;
};

}  // namespace tolvane::app
