#pragma once

#include <string>

namespace tolvane::app {

// What a view or a model of the app may bring up or start beyond itself: the main window, the About
// window, the quit, the tool's installation, the helper's check, the help page, a folder in the
// file manager. The shell carries them out (AppBootstrapper); tests record them. Every call returns
// at once, on the main executor.
class AppSurfaces {
 public:
  virtual ~AppSurfaces() = default;

  // Opens the main window when it is closed and brings it forward on the next turn.
  virtual void openMainWindow() = 0;
  // For a sheet the main window carries (the unmount and quit sheets): the window opened when
  // closed and brought forward, with the regular taskbar presence whatever the preference.
  virtual void raiseMainWindowForSheet() = 0;
  [[nodiscard]] virtual bool isMainWindowVisible() const = 0;
  // The main window was shown (true) or went away (false): the taskbar presence follows, and its
  // place and size are kept.
  virtual void mainWindowShownChanged(bool shown) = 0;
  virtual void showAbout() = 0;
  // Asks the quit gate to end the app.
  virtual void requestQuit() = 0;
  // Starts installing the command-line tool; its outcome comes back as an alert of the main window.
  virtual void installCommandLineTool() = 0;
  // The "Helper Tool Required" alert's Retry: the helper's whole launch check runs again.
  virtual void retryHelperRegistration() = 0;
  // Whether the desktop shows a tray now.
  [[nodiscard]] virtual bool trayAvailable() const = 0;
  // The analytics identifier the feedback page is given; empty without one.
  [[nodiscard]] virtual std::string analyticsDistinctId() const = 0;
  // The help page's section on the helper's root access (AppContext::rootAccessHelp says whether
  // there is one).
  virtual void openRootAccessHelp() = 0;
  // Shows a folder in the file manager.
  virtual void showFolder(const std::string& folder) = 0;

 protected:
  AppSurfaces() = default;
  AppSurfaces(const AppSurfaces&) = default;
  AppSurfaces& operator=(const AppSurfaces&) = default;
};

}  // namespace tolvane::app
