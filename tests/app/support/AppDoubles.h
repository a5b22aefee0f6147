#pragma once

// Doubles of the app's own interfaces: the surfaces the shell carries out and the volume actions
// the windows start. Each hands a call to what the test put in place, or does nothing.
#include "app/state/AppSurfaces.h"
#include "app/state/VolumeActions.h"
#include "app/state/VolumeCreating.h"
#include "async/Task.h"
#include "core/model/Volume.h"

#include <functional>
#include <string>
#include <utility>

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

}  // namespace tolvane::test
