#pragma once

#include "app/state/PermissionStatusController.h"

namespace tolvane::app {

// The permission controller's activation source: calls its argument whenever the application
// becomes active (QGuiApplication::applicationStateChanged to Qt::ApplicationActive). The
// connection lasts as long as the application object. Call on the GUI thread, once one exists.
[[nodiscard]] PermissionStatusController::ActivationSubscription applicationActivation();

}  // namespace tolvane::app
