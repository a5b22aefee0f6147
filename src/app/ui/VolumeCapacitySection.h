#pragma once

#include "async/Connection.h"

#include <QAbstractButton>
#include <QFrame>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QToolButton;

namespace tolvane::app {

class SizeEditor;
class VolumeCapacitySectionModel;

// The usage bar: a rounded track in the quaternary label colour with a blue fill for the used
// share (clamped to the bar when drawn), 8 px high.
class CapacityBar : public QWidget {
  Q_OBJECT

 public:
  explicit CapacityBar(QWidget* parent = nullptr);

  void setFraction(double fraction);
  [[nodiscard]] double fraction() const { return fraction_; }
  // The fill's width at the current width.
  [[nodiscard]] double fillWidth() const;

  [[nodiscard]] QSize sizeHint() const override { return {200, kHeight}; }
  static constexpr int kHeight = 8;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fraction_ = 0.0;
};

// The marker and the used-bytes label under the bar, each centred under the fill's end without
// sticking out at either end.
class CapacityValueRow : public QWidget {
  Q_OBJECT

 public:
  explicit CapacityValueRow(QWidget* parent = nullptr);

  void setValue(const QString& usedText, double fraction);
  [[nodiscard]] QLabel* marker() const { return marker_; }
  [[nodiscard]] QLabel* label() const { return label_; }

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void place();
  void applyColours();

  double fraction_ = 0.0;
  QLabel* marker_;
  QLabel* label_;
};

// The size popover: the size editor, apply and cancel, and while the edited size cannot hold the
// content the warning with the smallest size that can. A Qt::Popup: a click outside closes it and
// is consumed (it reaches no control), which counts as a dismissal.
class CapacitySizePopover : public QFrame {
  Q_OBJECT

 public:
  CapacitySizePopover(std::shared_ptr<VolumeCapacitySectionModel> model, QWidget* parent);
  ~CapacitySizePopover() override;

  [[nodiscard]] SizeEditor* sizeEditor() const { return sizeEditor_; }
  [[nodiscard]] QToolButton* applyButton() const { return apply_; }
  [[nodiscard]] QToolButton* cancelButton() const { return cancel_; }
  [[nodiscard]] QWidget* warning() const { return warning_; }
  [[nodiscard]] QLabel* warningLabel() const { return warningText_; }

  void render();

 Q_SIGNALS:
  void hidden();

 protected:
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyColours();

  std::shared_ptr<VolumeCapacitySectionModel> model_;
  SizeEditor* sizeEditor_;
  QToolButton* apply_;
  QToolButton* cancel_;
  QWidget* warning_;
  QLabel* warningIcon_;
  QLabel* warningText_;
};

// The usage part of the detail screen: "Usage", the total as a small clickable text that opens the
// size popover, the bar, and the used bytes under the fill's end. A view of a
// VolumeCapacitySectionModel; it edits only the draft's size.
class VolumeCapacitySection : public QWidget {
  Q_OBJECT

 public:
  explicit VolumeCapacitySection(std::shared_ptr<VolumeCapacitySectionModel> model, QWidget* parent = nullptr);
  ~VolumeCapacitySection() override;

  [[nodiscard]] VolumeCapacitySectionModel& model() const { return *model_; }
  [[nodiscard]] QAbstractButton* totalButton() const { return total_; }
  [[nodiscard]] CapacityBar* bar() const { return bar_; }
  [[nodiscard]] CapacityValueRow* valueRow() const { return valueRow_; }
  [[nodiscard]] CapacitySizePopover* popover() const { return popover_; }

 private:
  void render();
  void showPopover(bool shown);

  std::shared_ptr<VolumeCapacitySectionModel> model_;
  QAbstractButton* total_;
  CapacityBar* bar_;
  CapacityValueRow* valueRow_;
  CapacitySizePopover* popover_;
  // Last: disconnected before anything they call into goes away.
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
