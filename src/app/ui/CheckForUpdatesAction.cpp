/*
 * Connects a menu action to the updater controller in both directions. Triggering it only spawns a
 * check on the executor; the outcome does not come back from that task but through the observed
 * `lastResult`, which leads to `showResult`. The enabled state follows `canCheckForUpdates` in the
 * same way.
 */
#include "app/ui/CheckForUpdatesAction.h"

#include "async/Task.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace tolvane::app {

CheckForUpdatesAction::CheckForUpdatesAction(std::shared_ptr<UpdaterController> controller, async::Executor& executor,
                                             UrlOpener& opener, QWidget* window, QObject* parent)
    : QAction(QStringLiteral("Check for Updates\u2026"), parent),
      controller_(std::move(controller)),
      executor_(executor),
      opener_(opener),
      window_(window) {
  setObjectName(QStringLiteral("check-for-updates"));
  setMenuRole(QAction::ApplicationSpecificRole);
  if (!controller_) {
    setEnabled(false);
    // Everything below uses the controller unchecked, so a null one must leave here. `showResult`
    // relies on this too: it is reached only from the observer registered below.
    return;
  }
  setEnabled(controller_->canCheckForUpdates.get());
  canCheckConnection_ = controller_->canCheckForUpdates.observe([this](bool can) { setEnabled(can); });
  resultConnection_ = controller_->lastResult.observe([this](const std::optional<UpdateCheckResult>& result) {
    // An empty optional means there is no result to tell, so no box opens.
    if (result) showResult(*result);
  });
  connect(this, &QAction::triggered, this, [this] {
    // The lambda holds its own shared pointer instead of `this`, so it does not depend on the
    // action still being alive.
    async::spawn(executor_, [controller = controller_] { return controller->checkForUpdates(); });
  });
}

void CheckForUpdatesAction::showResult(const UpdateCheckResult& result) {
  // A new result replaces the box of the previous one, so two never stack up on the window.
  if (box_) box_->close();
  auto* box = new QMessageBox(window_);
  box->setObjectName(QStringLiteral("update-check-result"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(result.kind == UpdateCheckResult::Kind::failed ? QMessageBox::Warning : QMessageBox::Information);
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(result.title()));
  box->setInformativeText(QString::fromStdString(result.message(controller_->currentVersion())));
  if (result.kind == UpdateCheckResult::Kind::available && !result.link.empty()) {
    QPushButton* open = box->addButton(QStringLiteral("Open Release Page"), QMessageBox::AcceptRole);
    open->setObjectName(QStringLiteral("update-open-release-page"));
    // As the only button with the reject role, this is also what Escape and the window's close
    // button press.
    box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box->setDefaultButton(open);
    const QUrl link(QString::fromStdString(result.link));
    // The link is captured by value because `result` is only a reference and the click comes
    // later. With the action as context, the connection ends before `opener_` could be reached
    // through a destroyed action.
    connect(open, &QPushButton::clicked, this, [this, link] { (void)opener_.open(link); });
  } else {
    box->addButton(QMessageBox::Ok);
  }
  // QMessageBox wraps the sentence at a narrow width of its own; give it a line's room.
  if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    // Qt creates this label when an informative text is first set, so the lookup has to come after
    // `setInformativeText`.
    informative->setMinimumWidth(300);
  }
  box_ = box;
  box->open();
}

}  // namespace tolvane::app
