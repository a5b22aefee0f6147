#pragma once

#include <QDialog>

#include <memory>

class QCheckBox;
class QPushButton;

namespace tolvane::app {

class AppPreferences;

// The one-time question whether product analytics may be sent: a checkbox bound to the consent
// preference (each click stores it and switches the analytics at once) and "Continue", the
// default button. Window-modal over its parent; whoever presents it learns of every dismissal
// through finished().
class AnalyticsConsentSheet : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 360;

  AnalyticsConsentSheet(std::shared_ptr<AppPreferences> preferences, QWidget* parent = nullptr);

  [[nodiscard]] QCheckBox* checkbox() const { return checkbox_; }
  [[nodiscard]] QPushButton* continueButton() const { return continue_; }

 private:
  std::shared_ptr<AppPreferences> preferences_;
  QCheckBox* checkbox_;
  QPushButton* continue_;
};

}  // namespace tolvane::app
