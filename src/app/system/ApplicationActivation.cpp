/*
 * Turns Qt's application state signal into plain activation calls: the returned function connects
 * its callback when invoked, forwards only changes to Qt::ApplicationActive, and connects nothing
 * while no QGuiApplication exists.
 */
#include "app/system/ApplicationActivation.h"

#include <QGuiApplication>

#include <utility>

namespace tolvane::app {

PermissionStatusController::ActivationSubscription applicationActivation() {
  return [](std::function<void()> onActivated) {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr) return;
    QObject::connect(application, &QGuiApplication::applicationStateChanged, application,
                     [onActivated = std::move(onActivated)](Qt::ApplicationState state) {
                       if (state == Qt::ApplicationActive) onActivated();
                     });
  };
}

}  // namespace tolvane::app
