#pragma once

// Doubles of the app's own interfaces: the surfaces the shell carries out and the volume actions
// the windows start. Each hands a call to what the test put in place, or does nothing.
#include "app/state/AppDelegate.h"
#include "app/state/AppSurfaces.h"
#include "app/state/ApprovalSession.h"
#include "app/state/QuitFlow.h"
#include "app/state/VolumeActions.h"
#include "app/state/VolumeCreating.h"
#include "async/Task.h"
#include "core/model/Volume.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::test {

// Each call goes to `run` with its name ("create", "mount", "unmount", "deleteAndKeepData",
// "deleteFolder"); the test records, delays or fails there.
class ScriptedVolumeActions final : public app::VolumeActions {
 public:
  using Run = std::function<async::Task<void>(std::string what, Volume volume)>;

  explicit ScriptedVolumeActions(Run run) : run_(std::move(run)) {}

  async::Task<void> create(Volume volume) override { return run_("create", std::move(volume)); }
  async::Task<void> mount(Volume volume) override { return run_("mount", std::move(volume)); }
  async::Task<void> unmount(Volume volume) override { return run_("unmount", std::move(volume)); }
  async::Task<void> deleteAndKeepData(Volume volume) override { return run_("deleteAndKeepData", std::move(volume)); }
  async::Task<void> deleteFolder(Volume volume) override { return run_("deleteFolder", std::move(volume)); }

 private:
  Run run_;
};

// An outside-unmount approval session that opens and stays open until it is closed.
class OpenApprovalSession final : public app::ApprovalSession {
 public:
  bool open(RequestHandler handler) override {
    handler_ = std::move(handler);
    return true;
  }
  void close() override { handler_ = nullptr; }

 private:
  RequestHandler handler_;
};

// The new-volume sheet's creator: each created volume goes to `onCreate`.
class FakeVolumeCreator final : public app::VolumeCreating {
 public:
  void performCreate(const Volume& volume) override {
    if (onCreate) onCreate(volume);
  }

  std::function<void(const Volume& volume)> onCreate;
};

// The shell's surfaces, each handed to the function a test set (nothing happens otherwise). The
// main window reads as hidden, the tray as there, the analytics identifier as `distinctId`.
class FakeSurfaces final : public app::AppSurfaces {
 public:
  void openMainWindow() override { call(onOpenMainWindow); }
  void raiseMainWindowForSheet() override { call(onRaiseMainWindowForSheet); }
  [[nodiscard]] bool isMainWindowVisible() const override { return mainWindowVisible && mainWindowVisible(); }
  void mainWindowShownChanged(bool shown) override {
    if (onMainWindowShownChanged) onMainWindowShownChanged(shown);
  }
  void showAbout() override { call(onShowAbout); }
  void requestQuit() override { call(onRequestQuit); }
  void installCommandLineTool() override { call(onInstallCommandLineTool); }
  void retryHelperRegistration() override { call(onRetryHelperRegistration); }
  [[nodiscard]] bool trayAvailable() const override { return !trayIsAvailable || trayIsAvailable(); }
  [[nodiscard]] std::string analyticsDistinctId() const override { return distinctId; }
  void openRootAccessHelp() override { call(onOpenRootAccessHelp); }
  void showFolder(const std::string& folder) override {
    if (onShowFolder) onShowFolder(folder);
  }

  std::function<void()> onOpenMainWindow;
  std::function<void()> onRaiseMainWindowForSheet;
  std::function<bool()> mainWindowVisible;
  std::function<void(bool shown)> onMainWindowShownChanged;
  std::function<void()> onShowAbout;
  std::function<void()> onRequestQuit;
  std::function<void()> onInstallCommandLineTool;
  std::function<void()> onRetryHelperRegistration;
  std::function<bool()> trayIsAvailable;
  std::string distinctId;
  std::function<void()> onOpenRootAccessHelp;
  std::function<void(const std::string& folder)> onShowFolder;

 private:
  static void call(const std::function<void()>& what) {
    if (what) what();
  }
};

// What the app delegate asks of the shell, each handed to the function a test set. Unset, the main
// window reads as hidden, menu-bar mode as off, and the main window as one that can be shown.
class FakeDelegateShell final : public app::AppDelegateShell {
 public:
  [[nodiscard]] bool isMainWindowVisible() const override { return mainWindowVisible && mainWindowVisible(); }
  [[nodiscard]] bool isMenuBarMode() const override { return menuBarMode && menuBarMode(); }
  [[nodiscard]] bool menuBarModePreference() const override { return preference && preference(); }
  void requestTerminate() override {
    if (onRequestTerminate) onRequestTerminate();
  }
  [[nodiscard]] bool openMainWindowForQuit() override { return !onOpenMainWindowForQuit || onOpenMainWindowForQuit(); }
  void openMainWindow() override {
    if (onOpenMainWindow) onOpenMainWindow();
  }
  void openFolders(const std::vector<std::string>& paths) override {
    if (onOpenFolders) onOpenFolders(paths);
  }
  void applyActivationPolicy(bool menuBarModeOn) override {
    if (onApplyActivationPolicy) onApplyActivationPolicy(menuBarModeOn);
  }
  void activateApplication() override {
    if (onActivateApplication) onActivateApplication();
  }

  std::function<bool()> mainWindowVisible;
  std::function<bool()> menuBarMode;
  std::function<bool()> preference;
  std::function<void()> onRequestTerminate;
  // False: no window can show the quit's progress.
  std::function<bool()> onOpenMainWindowForQuit;
  std::function<void()> onOpenMainWindow;
  std::function<void(const std::vector<std::string>&)> onOpenFolders;
  std::function<void(bool)> onApplyActivationPolicy;
  std::function<void()> onActivateApplication;
};

// The quit road as the delegate starts it: what needs saving, the periodic saves' stop and the
// start of the flow, each handed to the function a test set (nothing needs saving otherwise).
class FakeQuitFlow final : public app::QuitFlow {
 public:
  [[nodiscard]] std::vector<Volume> volumesNeedingSave() const override {
    return needingSave ? needingSave() : std::vector<Volume>{};
  }
  void stopPeriodicSaves() override {
    if (onStopPeriodicSaves) onStopPeriodicSaves();
  }
  void startForTermination(std::vector<Volume> volumes) override {
    if (onStart) onStart(std::move(volumes));
  }

  std::function<std::vector<Volume>()> needingSave;
  std::function<void()> onStopPeriodicSaves;
  std::function<void(std::vector<Volume>)> onStart;
};

}  // namespace tolvane::test
