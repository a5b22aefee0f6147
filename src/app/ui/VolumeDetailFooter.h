#pragma once

#include <QWidget>

class QPushButton;

namespace tolvane::app {

// The bar under the detail screen's column: "Discard" at the leading end, "Apply" (or "Applied ✓")
// at the trailing end, and a faint line across its top as the separator from the scrolling area.
class VolumeDetailFooter : public QWidget {
  Q_OBJECT

 public:
  explicit VolumeDetailFooter(QWidget* parent = nullptr);

  // Both buttons work only while there are edits and no apply runs.
  void setState(bool enabled, const QString& applyTitle);

  [[nodiscard]] QPushButton* discardButton() const { return discard_; }
  [[nodiscard]] QPushButton* applyButton() const { return apply_; }

 Q_SIGNALS:
  void discardRequested();
  void applyRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPushButton* discard_;
  QPushButton* apply_;
};

}  // namespace tolvane::app
