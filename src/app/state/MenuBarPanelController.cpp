/*
 * Carries out what the user does in the tray panel: clicks on a volume's row, picks from its menu,
 * and the panel's own actions. Volume actions end in run, which starts a task that holds the
 * controller and refreshes the memory figures through the monitor. Where data would be lost, a
 * question goes out through a port first, and run is reached only from its answer. The ports and
 * several of the context's services may be absent, and each is tested before use.
 */
#include "app/state/MenuBarPanelController.h"

#include <stdexcept>
#include <utility>

namespace tolvane::app {

std::shared_ptr<MenuBarPanelController> MenuBarPanelController::make(std::shared_ptr<const AppContext> context,
                                                                     Ports ports) {
  // These two are used later without a null test, so a context lacking either is refused here. The
  // other services stay optional.
  if (!context || !context->runtimeStore || !context->operations) {
    throw std::invalid_argument("the tray panel needs its runtime store and operations");
  }
  return std::shared_ptr<MenuBarPanelController>(new MenuBarPanelController(std::move(context), std::move(ports)));
}

MenuBarPanelController::MenuBarPanelController(std::shared_ptr<const AppContext> context, Ports ports)
    : context_(std::move(context)), ports_(std::move(ports)) {}

MountState MenuBarPanelController::stateOf(const Volume& volume) const {
  // The state is read from the runtime store at each call, so a click acts on the current state
  // and not on the one the row was drawn with.
  return context_->runtimeStore->runtime(volume.id()).mountState;
}

void MenuBarPanelController::closePanel() const {
  if (ports_.closePanel) ports_.closePanel();
}

void MenuBarPanelController::clickRow(const Volume& volume) {
  switch (menuBarRowClick(stateOf(volume))) {
    case MenuBarRowClick::none: return;
    case MenuBarRowClick::mount: mount(volume); return;
    case MenuBarRowClick::unmount: requestUnmount(volume); return;
  }
}

void MenuBarPanelController::mount(const Volume& volume) { run(&VolumeActions::mount, volume, "mount"); }

void MenuBarPanelController::requestUnmount(const Volume& volume) {
  // A volume with saving turned on is unmounted without a question; only one without it would lose
  // its content.
  if (volume.options.syncEnabled) {
    run(&VolumeActions::unmount, volume, "unmount");
    return;
  }
  if (!ports_.confirmUnmountDataLoss) {
    log()->warning("No way to ask before unmounting a volume without saving; nothing started");
    return;
  }
  // A popup cannot stay open under a question: it closes first.
  closePanel();
  // The callback holds the controller weakly, so an open question does not keep it alive, and an
  // answer that comes after it is gone does nothing. The volume is copied, so the answer acts on
  // the volume as it was when the question was asked.
  auto answer = [weak = weak_from_this(), volume](bool confirmed) {
    if (!confirmed) return;
    if (auto self = weak.lock()) self->run(&VolumeActions::unmount, volume, "unmount");
  };
  ports_.confirmUnmountDataLoss(volume.name(), std::move(answer));
}

void MenuBarPanelController::deleteWithFolder(const Volume& volume) {
  // The folder and everything in it go: never without the user's answer.
  if (!ports_.confirmDeleteFolder) {
    log()->warning("No way to ask before deleting a folder; nothing started");
    return;
  }
  closePanel();
  // Both delete answers act on the copied volume. Cancel starts nothing, but the panel has already
  // been closed by then.
  auto answer = [weak = weak_from_this(), volume](DeleteChoice choice) {
    auto self = weak.lock();
    if (!self) return;
    switch (choice) {
      case DeleteChoice::deleteFolder: self->run(&VolumeActions::deleteFolder, volume, "deleteFolder"); return;
      case DeleteChoice::keepFolder: self->run(&VolumeActions::deleteAndKeepData, volume, "deleteAndKeepData"); return;
      case DeleteChoice::cancel: return;
    }
  };
  ports_.confirmDeleteFolder(volume, std::move(answer));
}

void MenuBarPanelController::perform(const Volume& volume, MenuBarRowMenuItem item) {
  switch (item) {
    case MenuBarRowMenuItem::openInFileManager:
      // Said in the main window, where the alerts are shown: it opens for it.
      if (!LinkOpening::openFolder(ports_.openFolder, volume, context_->errorAlerts)) showMainWindow();
      return;
    case MenuBarRowMenuItem::mount: mount(volume); return;
    case MenuBarRowMenuItem::unmount: requestUnmount(volume); return;
    // Runs without a question, unlike deleteWithFolder, because the folder and its data stay.
    case MenuBarRowMenuItem::deleteKeepingFolder:
      run(&VolumeActions::deleteAndKeepData, volume, "deleteAndKeepData");
      return;
    case MenuBarRowMenuItem::deleteWithFolder: deleteWithFolder(volume); return;
  }
}

void MenuBarPanelController::performAction(MenuBarPanelAction action) {
  switch (action) {
    case MenuBarPanelAction::newVolume: newVolume(); return;
    case MenuBarPanelAction::openMainWindow: showMainWindow(); return;
    case MenuBarPanelAction::quit: quit(); return;
  }
}

void MenuBarPanelController::newVolume() {
  // Every click is a request of its own (a fresh identity); the main window answers it.
  context_->operations->pendingNewDiskRequest.set(menuBarNewDiskRequest());
  // The request is set before the window is opened, so it is already pending when the window comes
  // up.
  showMainWindow();
}

void MenuBarPanelController::showMainWindow() {
  if (context_->surfaces != nullptr) context_->surfaces->openMainWindow();
  // The panel closes even when there are no surfaces to open a window with.
  closePanel();
}

void MenuBarPanelController::quit() {
  // The task captures a bare this, so it is spawned in the controller's own scope and not on the
  // executor with a shared pointer, as run does.
  scope_.spawn([this] { return requestQuitLater(); });
}

async::Task<void> MenuBarPanelController::requestQuitLater() {
  // Gives up the current turn, so the quit request is made after the click's handler and not from
  // inside it.
  co_await async::yieldNow();
  if (context_->surfaces != nullptr) context_->surfaces->requestQuit();
}

void MenuBarPanelController::run(VolumeAction action, const Volume& volume, std::string_view what) {
  if (!context_->volumeActions) {
    log()->warning("No volume actions; nothing started (" + std::string(what) + ") for " + volume.name());
    return;
  }
  // The captured shared pointer keeps the controller, and with it the context and its actions,
  // alive until the task ends, even if the panel is dropped meanwhile. It requires that the
  // controller is owned by a shared_ptr, as make ensures.
  auto start = [self = shared_from_this(), action, volume] { return runThenRefresh(self, action, volume); };
  async::spawn(context_->executor, start);
}

// Takes its arguments by value so that they live in the coroutine's frame; references could dangle
// once the caller has returned.
async::Task<void> MenuBarPanelController::runThenRefresh(std::shared_ptr<MenuBarPanelController> self,
                                                         VolumeAction action, Volume volume) {
  // The chosen action's task is handed over to refreshAfter, which ties the memory refresh to that
  // action.
  async::Task<void> operation = ((*self->context_->volumeActions).*action)(std::move(volume));
  co_await SystemMemoryMonitor::refreshAfter(self->context_->memoryMonitor, std::move(operation));
}

}  // namespace tolvane::app
