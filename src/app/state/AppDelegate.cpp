#include "app/state/AppDelegate.h"

#include "async/Task.h"

#include <utility>

namespace tolvane::app {
namespace {

// The launch work, looked up when it starts; gone by then, nothing runs.
async::Task<void> runLaunchWork(std::weak_ptr<LaunchWork> work) {
  const auto launch = work.lock();
  if (!launch) co_return;
  auto running = launch->run();
  co_await running;
}

}  // namespace

AppDelegate::AppDelegate(async::Executor& executor, LaunchMode launchMode)
    : executor_(executor), launchMode_(launchMode) {}

void AppDelegate::setLaunchWork(std::weak_ptr<LaunchWork> work) {
  launchWork_ = std::move(work);
  hasLaunchWork_ = true;
  startLaunchWorkIfReady();
}

void AppDelegate::adoptQuitFlow(std::weak_ptr<QuitFlow> flow) { quitFlow_ = std::move(flow); }

bool AppDelegate::didFinishLaunching() {
  // Previews and unit-test hosts run none of the app's start-up work.
  if (launchMode_ != LaunchMode::production && launchMode_ != LaunchMode::uiTest) return false;
  if (shell_ != nullptr) shell_->applyActivationPolicy(shell_->menuBarModePreference());
  didFinishLaunching_ = true;
  startLaunchWorkIfReady();
  return launchMode_ == LaunchMode::production;
}

void AppDelegate::startLaunchWorkIfReady() {
  if (!didFinishLaunching_ || launchWorkStarted_ || !hasLaunchWork_) return;
  launchWorkStarted_ = true;
  async::spawn(executor_, [work = launchWork_] { return runLaunchWork(work); });
}

TerminateReply AppDelegate::shouldTerminate() {
  if (isQuitting_) return TerminateReply::later;

  const auto flow = quitFlow_.lock();
  std::vector<Volume> needingSave;
  if (flow) needingSave = flow->volumesNeedingSave();
  if (needingSave.empty()) {
    if (flow) flow->stopPeriodicSaves();
    return TerminateReply::now;
  }

  isQuitting_ = true;
  if (shell_ != nullptr && shell_->isMainWindowVisible()) {
    postQuitFlow(std::move(needingSave));
    return TerminateReply::later;
  }
  if (shell_ == nullptr || !shell_->openMainWindowForQuit()) {
    // Only before the windows exist: nothing can show the quit progress.
    isQuitting_ = false;
    return TerminateReply::now;
  }
  postQuitFlow(std::move(needingSave));
  return TerminateReply::later;
}

void AppDelegate::postQuitFlow(std::vector<Volume> volumes) {
  // Runs after the request has been answered, so the gate knows it is waiting before the flow can
  // answer it.
  executor_.post([flow = quitFlow_, volumes = std::move(volumes)]() mutable {
    if (const auto quit = flow.lock()) quit->startForTermination(std::move(volumes));
  });
}

bool AppDelegate::windowShouldClose() {
  if (isMenuBarMode()) return true;
  if (shell_ != nullptr) shell_->requestTerminate();
  return false;
}

bool AppDelegate::reopen() {
  if (shell_ == nullptr) return true;
  shell_->openMainWindow();
  return false;
}

void AppDelegate::openUrls(const std::vector<std::string>& urls) {
  if (shell_ != nullptr) shell_->openFolders(urls);
}

void AppDelegate::notificationResponse() {
  AppDelegateShell* const shell = shell_;
  if (shell == nullptr) return;
  executor_.post([shell] { shell->activateApplication(); });
}

}  // namespace tolvane::app
