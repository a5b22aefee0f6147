#pragma once

#include "app/state/RecordingNotificationBroadcaster.h"

#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace tolvane::app {

// The notifications of a UI-test run, for the tests to read: one label per recorded notification,
// objectName "uitest-notification-<n>" (n from 0, in posting order) and the accessible name
// "<title>: <body>". The labels are 1 px, fully transparent and let every click through, but stay
// shown: a hidden widget leaves the accessibility tree. The main window lays this over its content
// at the top-left corner when its broadcaster is the recording one.
class UITestNotificationBadges final : public QWidget {
  Q_OBJECT

 public:
  UITestNotificationBadges(std::shared_ptr<RecordingNotificationBroadcaster> broadcaster, QWidget* parent = nullptr);

  [[nodiscard]] int badgeCount() const { return count_; }

 private:
  void addMissingBadges();

  std::shared_ptr<RecordingNotificationBroadcaster> broadcaster_;
  QVBoxLayout* layout_ = nullptr;
  int count_ = 0;
  async::Connection postedConnection_;
};

}  // namespace tolvane::app
