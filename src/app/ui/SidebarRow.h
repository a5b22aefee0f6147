#pragma once

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual.
#ifndef Q_MOC_RUN
#include "app/state/SidebarRows.h"
#endif

#include <QProgressBar>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QTimer;

namespace tolvane::app {

class ElidedLabel;
class HoverButton;
class MountStateDot;

// The thin bar under a row's name while content moves: indeterminate for a negative percentage,
// else full at 100 and above. `setTint` colours the filled part.
class SidebarProgressLine final : public QProgressBar {
  Q_OBJECT

 public:
  explicit SidebarProgressLine(QWidget* parent = nullptr);

  void setProgress(const SidebarProgress& progress);
  void setTint(const QColor& tint);
  [[nodiscard]] bool isIndeterminate() const { return minimum() == 0 && maximum() == 0; }

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

  static constexpr int kHeight = 4;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor tint_;
  QTimer* sweep_ = nullptr;
  int phase_ = 0;
};

// The row of one volume: its state dot, the drive symbol, the name over the status line (or the
// progress line while content moves), the mount or eject button, and a label of no size whose
// accessible name is the state's case name. Clicks beside the button fall through to the list,
// which selects the row. Names are shown as plain text, cut with "…" at the column's edge with the
// whole name as the tooltip.
class SidebarRow final : public QWidget {
  Q_OBJECT

 public:
  SidebarRow(const Uuid& volumeId, std::function<void()> onMount, std::function<void()> onEject,
             QWidget* parent = nullptr);

  void render(const SidebarRowPresentation& row, const MountState& state);

  [[nodiscard]] const Uuid& volumeId() const { return volumeId_; }
  [[nodiscard]] const SidebarRowPresentation& presentation() const { return row_; }
  [[nodiscard]] ElidedLabel* nameLabel() const { return name_; }
  [[nodiscard]] QLabel* statusLabel() const { return status_; }
  [[nodiscard]] SidebarProgressLine* progressLine() const { return progress_; }
  // The mount or eject button; none in the transitions.
  [[nodiscard]] HoverButton* button() const;
  [[nodiscard]] QLabel* stateLabel() const { return state_; }
  [[nodiscard]] MountStateDot* dot() const { return dot_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyColours();

  Uuid volumeId_;
  std::function<void()> onMount_;
  std::function<void()> onEject_;
  SidebarRowPresentation row_;
  MountStateDot* dot_;
  QLabel* drive_;
  ElidedLabel* name_;
  QLabel* status_;
  SidebarProgressLine* progress_;
  HoverButton* mount_;
  HoverButton* eject_;
  QLabel* state_;
  bool coloured_ = false;
  bool colouredEmphasized_ = false;
};

// The row of a volume being created: a grey dot, the drive symbol, the name and "Loading from
// disk…" (or the progress line once the load reports one). It cannot be selected or dragged.
class SidebarInFlightRow final : public QWidget {
  Q_OBJECT

 public:
  explicit SidebarInFlightRow(QWidget* parent = nullptr);

  void render(const SidebarPlaceholderPresentation& row);

  [[nodiscard]] const SidebarPlaceholderPresentation& presentation() const { return row_; }
  [[nodiscard]] ElidedLabel* nameLabel() const { return name_; }
  [[nodiscard]] QLabel* captionLabel() const { return caption_; }
  [[nodiscard]] SidebarProgressLine* progressLine() const { return progress_; }

 private:
  SidebarPlaceholderPresentation row_;
  ElidedLabel* name_;
  QLabel* caption_;
  SidebarProgressLine* progress_;
};

}  // namespace tolvane::app
