#pragma once

#include "app/state/LaunchDelegate.h"
#include "app/state/LaunchMode.h"
#include "app/state/LaunchWork.h"
#include "app/state/QuitFlow.h"
#include "async/Executor.h"
#include "core/model/Volume.h"

#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {

// How a request to end the app is answered: end now, or not yet (the quit flow saves first and then
// answers through the quit gate).
enum class TerminateReply { now, later };

// What the app delegate asks of the shell around it: the windows, the tray, the quit gate and the
// taskbar presence. The shell implements it (AppBootstrapper); every call returns at once, on the
// main executor.
class AppDelegateShell {
 public:
  virtual ~AppDelegateShell() = default;

  [[nodiscard]] virtual bool isMainWindowVisible() const = 0;
  // Menu-bar mode in effect: the preference is on and a tray exists to hold the app.
  [[nodiscard]] virtual bool isMenuBarMode() const = 0;
  // The stored preference alone (no tray check): what the taskbar presence follows.
  [[nodiscard]] virtual bool menuBarModePreference() const = 0;
  // Asks the quit gate to end the app (which comes back to shouldTerminate).
  virtual void requestTerminate() = 0;
  // Brings the main window forward for the quit's progress (opening it when closed), with the
  // regular taskbar presence; false when no window can be shown yet.
  [[nodiscard]] virtual bool openMainWindowForQuit() = 0;
  // Brings the main window forward, opening it when closed.
  virtual void openMainWindow() = 0;
  // Folders handed to the app from outside (command line, file manager).
  virtual void openFolders(const std::vector<std::string>& paths) = 0;
  // The taskbar presence for the menu-bar preference and whether the main window shows.
  virtual void applyActivationPolicy(bool menuBarMode) = 0;
  // Raises the app for a clicked notification.
  virtual void activateApplication() = 0;

 protected:
  AppDelegateShell() = default;
  AppDelegateShell(const AppDelegateShell&) = default;
  AppDelegateShell& operator=(const AppDelegateShell&) = default;
};

// The application's decisions about starting and ending: whether a quit may proceed at once or must
// wait until mounted volumes are saved, when the launch work starts (once), what closing the main
// window, reopening the app, opening folders from outside and clicking a notification do. Plain
// state: the Qt side feeds it events, the shell it is attached to carries out what it decides, and
// the launch hands it the quit road. Before the shell is attached it answers as an app without
// windows would. Main executor only.
class AppDelegate final : public LaunchDelegate {
 public:
  // `launchMode`: the process's; only production and UI-test runs do the launch work.
  AppDelegate(async::Executor& executor, LaunchMode launchMode);
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The shell outlives the delegate's use of it (it owns the delegate).
  void attachShell(AppDelegateShell& shell) { shell_ = &shell; }

  // The launch work, run once after launching has finished (whichever of the two comes last).
  void setLaunchWork(std::weak_ptr<LaunchWork> work);
  // Handed over by the launch once it has built the app's state; a quit asked for before that
  // finds nothing to save and ends at once.
  void adoptQuitFlow(std::weak_ptr<QuitFlow> flow) override;

  // Launching has finished: in the production and UI-test modes applies the activation policy and
  // starts the launch work when it is set. Returns whether the notification permission should be
  // asked for (production only).
  bool didFinishLaunching();
  // A request to end the app, from any road (Quit action, closed window, signal, logout, shutdown).
  [[nodiscard]] TerminateReply shouldTerminate();
  // The main window's close button: true lets it close (menu-bar mode); false keeps it open and
  // requests termination.
  [[nodiscard]] bool windowShouldClose();
  // The app was started again while running: true asks for the default handling (no shell yet).
  [[nodiscard]] bool reopen();
  void openUrls(const std::vector<std::string>& urls);
  [[nodiscard]] bool shouldTerminateAfterLastWindowClosed() const { return !isMenuBarMode(); }
  [[nodiscard]] bool isMenuBarMode() const { return shell_ != nullptr && shell_->isMenuBarMode(); }
  [[nodiscard]] bool menuBarModePreference() const { return shell_ != nullptr && shell_->menuBarModePreference(); }
  // The user clicked one of the app's notifications.
  void notificationResponse();
  // Cleared when the user chose to stay during the quit flow: the next request is decided afresh.
  void setQuitting(bool quitting) { isQuitting_ = quitting; }

  [[nodiscard]] LaunchMode launchMode() const { return launchMode_; }
  [[nodiscard]] bool hasFinishedLaunching() const { return didFinishLaunching_; }
  [[nodiscard]] bool launchWorkStarted() const { return launchWorkStarted_; }
  [[nodiscard]] bool isQuitting() const override { return isQuitting_; }

 private:
  void startLaunchWorkIfReady();
  void postQuitFlow(std::vector<Volume> volumes);

  async::Executor& executor_;
  const LaunchMode launchMode_;
  AppDelegateShell* shell_ = nullptr;
  std::weak_ptr<QuitFlow> quitFlow_;
  std::weak_ptr<LaunchWork> launchWork_;
  bool hasLaunchWork_ = false;
  bool didFinishLaunching_ = false;
  bool launchWorkStarted_ = false;
  bool isQuitting_ = false;
};

}  // namespace tolvane::app
