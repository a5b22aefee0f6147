/*
 * Mirrors the recorded notifications as child labels. The same catch-up step runs once at
 * construction and again whenever the observed list reports a change, and a counter marks how far
 * the mirror has come.
 */
#include "app/ui/UITestNotificationBadges.h"

#include <QFont>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QString>
#include <QVBoxLayout>

namespace tolvane::app {

UITestNotificationBadges::UITestNotificationBadges(std::shared_ptr<RecordingNotificationBroadcaster> broadcaster,
                                                   QWidget* parent)
    : QWidget(parent), broadcaster_(std::move(broadcaster)) {
  setObjectName(QStringLiteral("uitest-notification-badges"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // Covers the notifications recorded before this widget existed; the observer below takes care of
  // later ones.
  addMissingBadges();
  postedConnection_ = broadcaster_->posted.observe([this](const auto&) { addMissingBadges(); });
}

void UITestNotificationBadges::addMissingBadges() {
  const auto& posted = broadcaster_->posted.get();
  // count_ is both the number of badges and the index of the next entry, so a repeated call adds
  // nothing twice. This relies on the list growing at its end: entries already shown are not read
  // again.
  for (; count_ < static_cast<int>(posted.size()); ++count_) {
    const auto& entry = posted[static_cast<std::size_t>(count_)];
    auto* badge = new QLabel(QString::fromStdString(entry.body), this);
    badge->setObjectName(QStringLiteral("uitest-notification-%1").arg(count_));
    badge->setAccessibleName(QString::fromStdString(entry.title + ": " + entry.body));
    badge->setTextFormat(Qt::PlainText);
    QFont font = badge->font();
    font.setPixelSize(1);
    badge->setFont(font);
    badge->setFixedSize(1, 1);
    badge->setAlignment(Qt::AlignCenter);
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* invisible = new QGraphicsOpacityEffect(badge);
    invisible->setOpacity(0.0);
    badge->setGraphicsEffect(invisible);
    layout_->addWidget(badge, 0, Qt::AlignLeft);
    // At once: the layout would show it only on a later turn of the event loop.
    badge->show();
  }
  adjustSize();
  // Keeps the badges above sibling widgets that were added since the last call.
  raise();
}

}  // namespace tolvane::app
