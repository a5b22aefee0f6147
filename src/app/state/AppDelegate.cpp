#include "app/state/AppDelegate.h"

#include "app/state/PeriodicSyncScheduler.h"

#include <utility>

namespace tolvane::app {

AppDelegate::AppDelegate(async::Executor& executor) : executor_(executor) {}

void AppDelegate::setLaunchWork(std::function<async::Task<void>()> work) {
  launchWork_ = std::move(work);
  startLaunchWorkIfReady();
}

void AppDelegate::adoptSharedState(std::shared_ptr<VolumeStoring> store,
                                   std::shared_ptr<PeriodicSyncScheduler> scheduler,
                                   std::shared_ptr<frontend::VolumeRuntimeStoring> runtimeStore) {
  store_ = std::move(store);
  scheduler_ = std::move(scheduler);
  runtimeStore_ = std::move(runtimeStore);
}

bool AppDelegate::didFinishLaunching() {
  const LaunchMode mode = launchMode();
  // Previews and unit-test hosts run none of the app's start-up work.
  if (mode != LaunchMode::production && mode != LaunchMode::uiTest) return false;
  applyActivationPolicy(menuBarModePreference());
  didFinishLaunching_ = true;
  startLaunchWorkIfReady();
  return mode == LaunchMode::production;
}

void AppDelegate::startLaunchWorkIfReady() {
  if (!didFinishLaunching_ || launchWorkStarted_ || !launchWork_) return;
  launchWorkStarted_ = true;
  auto work = launchWork_;
  async::spawn(executor_, [work] { return work(); });
}

TerminateReply AppDelegate::shouldTerminate() {
  if (isQuitting_) return TerminateReply::later;

  Volumes needingSave;
  if (store_ && volumesNeedingSave_) {
    frontend::VolumeRuntimeStore empty;
    const frontend::VolumeRuntimeStoring& runtime = runtimeStore_ ? *runtimeStore_ : empty;
    needingSave = volumesNeedingSave_(store_->volumes(), runtime);
  }
  if (needingSave.empty()) {
    if (scheduler_) scheduler_->stopAll();
    return TerminateReply::now;
  }

  isQuitting_ = true;
  if (isMainWindowVisible()) {
    postQuitFlow(std::move(needingSave));
    return TerminateReply::later;
  }
  if (!openMainWindowForQuit) {
    // Only before the windows exist: nothing can show the quit progress.
    isQuitting_ = false;
    return TerminateReply::now;
  }
  openMainWindowForQuit();
  postQuitFlow(std::move(needingSave));
  return TerminateReply::later;
}

void AppDelegate::postQuitFlow(Volumes volumes) {
  auto flow = startQuitFlow_;
  if (!flow) return;
  // Runs after the request has been answered, so the gate knows it is waiting before the flow can
  // answer it.
  executor_.post([flow = std::move(flow), volumes = std::move(volumes)]() mutable { flow(std::move(volumes)); });
}

bool AppDelegate::windowShouldClose() {
  if (isMenuBarMode()) return true;
  requestTerminate();
  return false;
}

bool AppDelegate::reopen() {
  if (!openMainWindow) return true;
  openMainWindow();
  return false;
}

void AppDelegate::openUrls(std::vector<std::string> urls) {
  if (handleOpenUrls) handleOpenUrls(std::move(urls));
}

void AppDelegate::notificationResponse() {
  auto activate = activateApplication;
  executor_.post([activate] { activate(); });
}

}  // namespace tolvane::app
