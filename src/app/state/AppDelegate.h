#pragma once

#include "app/state/LaunchMode.h"
#include "async/Executor.h"
#include "async/Task.h"
#include "core/model/Volume.h"
#include "frontend/VolumeRuntime.h"
#include "usecases/VolumeStoring.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {

class PeriodicSyncScheduler;

// How a request to end the app is answered: end now, or not yet (the quit flow saves first and then
// answers through the quit gate).
enum class TerminateReply { now, later };

// The application's decisions about starting and ending: whether a quit may proceed at once or must
// wait until mounted volumes are saved, when the launch work starts (once), what closing the main
// window, reopening the app, opening folders from outside and clicking a notification do. Plain
// state: the Qt side feeds it events and the composition root and launch sequence give it what it
// acts on as functions. Main executor only.
class AppDelegate {
 public:
  using Volumes = std::vector<Volume>;
  using VolumesNeedingSave = std::function<Volumes(const Volumes& volumes, const frontend::VolumeRuntimeStoring&)>;

  explicit AppDelegate(async::Executor& executor);
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Replaceable behaviours; each has a harmless default until the Qt side sets it.
  std::function<bool()> isMainWindowVisible = [] { return false; };
  // Menu-bar mode in effect: the preference is on and the tray exists to hold the app.
  std::function<bool()> isMenuBarMode = [] { return false; };
  // Asks the quit gate to end the app (which comes back to shouldTerminate).
  std::function<void()> requestTerminate = [] {};
  // Bring the main window forward (opening it when closed); the first also sets the regular policy.
  std::function<void()> openMainWindowForQuit;
  std::function<void()> openMainWindow;
  // Folders handed to the app from outside (command line, file manager).
  std::function<void(std::vector<std::string>)> handleOpenUrls;
  // Called with the menu-bar preference once launching has finished.
  std::function<void(bool menuBarMode)> applyActivationPolicy = [](bool) {};
  // The stored preference alone (no tray check): what the policy follows.
  std::function<bool()> menuBarModePreference = [] { return false; };
  std::function<LaunchMode()> launchMode = [] { return currentLaunchMode(); };
  // Raises the app for a clicked notification.
  std::function<void()> activateApplication = [] {};

  // The launch work, run once after launching has finished (whichever of the two comes last).
  void setLaunchWork(std::function<async::Task<void>()> work);

  // Handed over by the launch sequence once it has built the app's state; a quit asked for before
  // that finds nothing to save and ends at once.
  void adoptSharedState(std::shared_ptr<VolumeStoring> store, std::shared_ptr<PeriodicSyncScheduler> scheduler,
                        std::shared_ptr<frontend::VolumeRuntimeStoring> runtimeStore);
  // Presents the quit progress, saves and unmounts these volumes, then answers the quit gate.
  void setStartQuitFlow(std::function<void(Volumes)> startQuitFlow) { startQuitFlow_ = std::move(startQuitFlow); }
  // The volumes a quit must save first (mounted or in a transition, with saving on): the quit
  // flow's own rule.
  void setVolumesNeedingSave(VolumesNeedingSave rule) { volumesNeedingSave_ = std::move(rule); }

  // Launching has finished: in the production and UI-test modes applies the activation policy and
  // starts the launch work when it is set. Returns whether the notification permission should be
  // asked for (production only).
  bool didFinishLaunching();
  // A request to end the app, from any road (Quit action, closed window, signal, logout, shutdown).
  [[nodiscard]] TerminateReply shouldTerminate();
  // The main window's close button: true lets it close (menu-bar mode); false keeps it open and
  // requests termination.
  [[nodiscard]] bool windowShouldClose();
  // The app was started again while running: true asks for the default handling.
  [[nodiscard]] bool reopen();
  void openUrls(std::vector<std::string> urls);
  [[nodiscard]] bool shouldTerminateAfterLastWindowClosed() const { return !isMenuBarMode(); }
  // The user clicked one of the app's notifications.
  void notificationResponse();
  // Cleared when the user chose to stay during the quit flow: the next request is decided afresh.
  void setQuitting(bool quitting) { isQuitting_ = quitting; }

  [[nodiscard]] bool hasFinishedLaunching() const { return didFinishLaunching_; }
  [[nodiscard]] bool launchWorkStarted() const { return launchWorkStarted_; }
  [[nodiscard]] bool isQuitting() const { return isQuitting_; }

 private:
  void startLaunchWorkIfReady();
  void postQuitFlow(Volumes volumes);

  async::Executor& executor_;
  std::shared_ptr<VolumeStoring> store_;
  std::shared_ptr<PeriodicSyncScheduler> scheduler_;
  std::shared_ptr<frontend::VolumeRuntimeStoring> runtimeStore_;
  std::function<void(Volumes)> startQuitFlow_;
  VolumesNeedingSave volumesNeedingSave_;
  std::function<async::Task<void>()> launchWork_;
  bool didFinishLaunching_ = false;
  bool launchWorkStarted_ = false;
  bool isQuitting_ = false;
};

}  // namespace tolvane::app
