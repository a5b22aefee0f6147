#pragma once

#include "app/state/UpdaterController.h"
#include "app/ui/UrlOpener.h"
#include "async/Executor.h"

#include <QAction>
#include <QMessageBox>
#include <QPointer>

#include <memory>

class QWidget;

namespace tolvane::app {

// "Check for Updates…" of the application menu. Without a controller (the build names no update
// feed, or the launch mode checks nothing) it stays disabled; otherwise it is enabled while no
// check runs. Triggered, it checks and tells the result in a window-modal box on `window`; when a
// newer version has a page, the box offers to open it. Nothing is downloaded.
class CheckForUpdatesAction final : public QAction {
  Q_OBJECT

 public:
  CheckForUpdatesAction(std::shared_ptr<UpdaterController> controller, async::Executor& executor, UrlOpener& opener,
                        QWidget* window, QObject* parent = nullptr);

  // The box of the last result while it is open.
  [[nodiscard]] QMessageBox* resultBox() const { return box_; }

 private:
  void showResult(const UpdateCheckResult& result);

  std::shared_ptr<UpdaterController> controller_;
  async::Executor& executor_;
  UrlOpener& opener_;
  QPointer<QWidget> window_;
  QPointer<QMessageBox> box_;
  async::Connection canCheckConnection_;
  async::Connection resultConnection_;
};

}  // namespace tolvane::app
