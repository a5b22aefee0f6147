/*
 * Watches a widget and its native window through event filters and passes the current visibility
 * to onChange. attach and detach manage both filters, while watchHandle follows the native window,
 * which may not exist yet or may be replaced. Relevant events lead to a fresh reading of the state
 * rather than one derived from the event.
 */
#include "app/ui/WindowVisibilityProbe.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace tolvane::app {

WindowVisibilityProbe::~WindowVisibilityProbe() {
  // Silently: the owner may already be going away.
  onChange = nullptr;
  detach();
}

bool WindowVisibilityProbe::isVisibleOnScreen(const QWidget& window) {
  if (!window.isVisible() || window.isMinimized()) return false;
  const QWindow* handle = window.windowHandle();
  return handle != nullptr && handle->isExposed();
}

void WindowVisibilityProbe::attach(QWidget& window) {
  if (window_ == &window) return;
  detach();
  window_ = &window;
  window.installEventFilter(this);
  destroyed_ = connect(&window, &QObject::destroyed, this, [this] {
    window_ = nullptr;
    handle_ = nullptr;
    report(false);
  });
  watchHandle();
  // The queued call reports only if the same window is still attached, so a detach or a switch to
  // another window in the meantime drops it.
  QPointer<QWidget> attached(&window);
  QMetaObject::invokeMethod(
      this,
      [this, attached] {
        if (attached && window_ == attached) reportCurrent();
      },
      Qt::QueuedConnection);
}

void WindowVisibilityProbe::detach() {
  // While a window is being destroyed its guarded pointer may already be null although the
  // connection is live, so both must be gone before there is nothing to undo.
  if (window_.isNull() && !destroyed_) return;
  disconnect(destroyed_);
  destroyed_ = {};
  if (window_) window_->removeEventFilter(this);
  if (handle_) handle_->removeEventFilter(this);
  window_ = nullptr;
  handle_ = nullptr;
  report(false);
}

void WindowVisibilityProbe::watchHandle() {
  if (window_.isNull()) return;
  QWindow* handle = window_->windowHandle();
  if (handle == handle_) return;
  if (handle_) handle_->removeEventFilter(this);
  handle_ = handle;
  if (handle_) handle_->installEventFilter(this);
}

bool WindowVisibilityProbe::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
      // The native window appears with the first show.
      if (watched == window_) watchHandle();
      reportCurrent();
      break;
    default: break;
  }
  // The base filter returns false, so watched events still reach their target.
  return QObject::eventFilter(watched, event);
}

void WindowVisibilityProbe::reportCurrent() { report(window_ ? isVisibleOnScreen(*window_) : false); }

void WindowVisibilityProbe::report(bool visible) {
  if (onChange) onChange(visible);
}

}  // namespace tolvane::app
