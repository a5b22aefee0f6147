#include "app/ui/ClickOutsideCatcher.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

namespace tolvane::app {

ClickOutsideCatcher::ClickOutsideCatcher(QWidget* inside, std::function<void()> onClickOutside)
    : QObject(inside), inside_(inside), onClickOutside_(std::move(onClickOutside)) {
  inside_->installEventFilter(this);
  install();
}

ClickOutsideCatcher::~ClickOutsideCatcher() {
  if (window_) window_->removeEventFilter(this);
}

void ClickOutsideCatcher::install() {
  if (window_) return;
  // The top-level widget has a QWindow only once it has been shown.
  QWindow* window = inside_->window()->windowHandle();
  if (window == nullptr) return;
  window_ = window;
  window_->installEventFilter(this);
}

bool ClickOutsideCatcher::eventFilter(QObject* watched, QEvent* event) {
  if (watched == inside_) {
    if (event->type() == QEvent::Show) install();
    return false;
  }
  if (watched != window_ || event->type() != QEvent::MouseButtonPress) return false;
  const auto* press = static_cast<QMouseEvent*>(event);
  if (press->button() != Qt::LeftButton || !isActive_ || !onClickOutside_) return false;
  const QPointF point = inside_->mapFromGlobal(press->globalPosition());
  // A point on the left or top edge is inside, one on the right or bottom edge is not.
  const bool inside = point.x() >= 0 && point.y() >= 0 && point.x() < inside_->width() && point.y() < inside_->height();
  if (!inside) onClickOutside_();
  return false;
}

}  // namespace tolvane::app
