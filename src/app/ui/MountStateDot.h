#pragma once

#include "core/model/MountState.h"

#include <QColor>
#include <QWidget>

namespace tolvane::app {

// The coloured dot that stands for a volume's mount state in lists: 8 px across, blue while
// mounting or syncing, orange with an orange glow while unmounting to disk, green when mounted,
// the secondary label colour when unmounted. Emphasized (on a selected row) the fill is white; the
// glow stays. The widget leaves room around the dot for the glow.
class MountStateDot : public QWidget {
  Q_OBJECT

 public:
  explicit MountStateDot(QWidget* parent = nullptr);

  void setMountState(MountState state);
  [[nodiscard]] MountState mountState() const { return state_; }
  void setEmphasized(bool isEmphasized);
  [[nodiscard]] bool isEmphasized() const { return isEmphasized_; }

  // What is drawn: the fill, and the glow colour (transparent when there is none).
  [[nodiscard]] QColor fillColor() const;
  [[nodiscard]] QColor glowColor() const;

  static constexpr int kDiameter = 8;
  static constexpr int kGlowRadius = 4;

  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MountState state_;
  bool isEmphasized_ = false;
};

}  // namespace tolvane::app
