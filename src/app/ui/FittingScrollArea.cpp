#include "app/ui/FittingScrollArea.h"

#include <QEvent>
#include <QResizeEvent>

#include <algorithm>

namespace tolvane::app {

FittingScrollArea::FittingScrollArea(QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Not a Tab stop of its own (it would show no focus): its controls are, and the keys that scroll
  // reach it from them.
  setFocusPolicy(Qt::NoFocus);
}

void FittingScrollArea::setContent(QWidget* content) {
  if (QWidget* old = widget()) old->removeEventFilter(this);
  setWidget(content);
  if (content != nullptr) content->installEventFilter(this);
  fit();
}

void FittingScrollArea::resizeEvent(QResizeEvent* event) {
  fit();
  QScrollArea::resizeEvent(event);
}

bool FittingScrollArea::eventFilter(QObject* watched, QEvent* event) {
  // A block of the content appeared, went or changed its text: its height may differ now.
  if (watched == widget() && event->type() == QEvent::LayoutRequest) fit();
  return QScrollArea::eventFilter(watched, event);
}

void FittingScrollArea::fit() {
  QWidget* content = widget();
  if (content == nullptr) return;
  // The room without any bar: whether the content needs one is decided at the whole width, where
  // it is shortest; with a bar it only gets narrower, and so taller.
  const QRect room = contentsRect();
  const int needed = content->hasHeightForWidth() ? content->heightForWidth(room.width())
                                                  : content->sizeHint().height();
  const int height = std::max(needed, content->minimumSizeHint().height());
  const Qt::ScrollBarPolicy policy = height > room.height() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
  if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
}

}  // namespace tolvane::app
