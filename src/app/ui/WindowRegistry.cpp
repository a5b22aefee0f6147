/*
 * Creates windows on demand from registered factories and hands back the one already open under
 * the same identifier. The guarded pointers in open_ become null when a window is deleted, so
 * entries need no cleanup: window() reports a stale one as not open, and open() overwrites it with
 * the replacement.
 */
#include "app/ui/WindowRegistry.h"

#include <utility>

namespace tolvane::app {

// A window that was never shown also counts as hidden; the explicit show/hide attribute keeps it
// from being mistaken for a closed one.
bool isClosedAwaitingDeletion(const QWidget& window) {
  // Registered windows are hidden only by closing, which also schedules their deletion.
  return window.testAttribute(Qt::WA_DeleteOnClose) && window.testAttribute(Qt::WA_WState_ExplicitShowHide) &&
         window.isHidden();
}

void WindowRegistry::registerWindow(const QString& id, Factory factory) { factories_[id] = std::move(factory); }

QWidget* WindowRegistry::window(const QString& id) const {
  const auto found = open_.find(id);
  if (found == open_.end() || found->second.isNull()) return nullptr;
  QWidget* window = found->second.data();
  return isClosedAwaitingDeletion(*window) ? nullptr : window;
}

QWidget* WindowRegistry::open(const QString& id) {
  if (QWidget* existing = window(id)) {
    existing->show();
    return existing;
  }
  const auto factory = factories_.find(id);
  if (factory == factories_.end() || !factory->second) return nullptr;
  QWidget* created = factory->second();
  if (created == nullptr) return nullptr;
  created->setAttribute(Qt::WA_DeleteOnClose);
  open_[id] = created;
  Q_EMIT windowCreated(id, created);
  created->show();
  return created;
}

}  // namespace tolvane::app
