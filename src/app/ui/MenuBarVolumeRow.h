#pragma once

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual.
#ifndef Q_MOC_RUN
#include "app/state/MenuBarPanelController.h"
#include "app/state/MenuBarPanelModel.h"
#include "core/model/Volume.h"
#include "core/model/VolumeRuntime.h"
#endif

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <memory>

class QLabel;
class QMenu;

namespace tolvane::app {

class ElidedLabel;
class MountStateDot;
class Spinner;

// The colour of one of the tray's tints in `palette`.
[[nodiscard]] QColor menuBarTintColor(MenuBarTint tint, const QPalette& palette);

// The capsule "Mount" (accent) or "Unmount" (quiet) button at a row's end. It takes its own press,
// so the row's click does not also run.
class MenuBarRowPill final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit MenuBarRowPill(QWidget* parent = nullptr);

  // Mount (true) or Unmount (false).
  void setMounts(bool mounts);
  [[nodiscard]] bool mounts() const { return mounts_; }

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool mounts_ = true;
};

// The thin load or save bar under a row's status: a faint track and a blue or orange fill.
class MenuBarProgressBar final : public QWidget {
  Q_OBJECT

 public:
  explicit MenuBarProgressBar(QWidget* parent = nullptr);
  void set(double fraction, MenuBarTint tint);
  [[nodiscard]] double fraction() const { return fraction_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fraction_ = 0;
  MenuBarTint tint_ = MenuBarTint::blue;
};

// One volume in the tray panel: its state dot, name, status line, progress bar while loading or
// saving, and a spinner while busy or the Mount/Unmount pill. A click mounts or unmounts; the
// context menu opens, mounts or unmounts and deletes. What it shows is derived afresh from the
// volume and its live state on each update; the gestures go to the panel's controller with the
// volume as it is now, so nothing the row starts depends on the row still existing.
class MenuBarVolumeRow final : public QWidget {
  Q_OBJECT

 public:
  MenuBarVolumeRow(Volume volume, std::shared_ptr<MenuBarPanelController> controller, QWidget* parent = nullptr);

  void setVolume(Volume volume);
  void setRuntime(const VolumeRuntime& runtime);
  [[nodiscard]] const Volume& volume() const { return volume_; }
  [[nodiscard]] const MenuBarVolumeRowModel& model() const { return model_; }

  // The row's context menu, built from the model's items; the caller shows and owns it.
  [[nodiscard]] QMenu* makeContextMenu(QWidget* parent);

  [[nodiscard]] MenuBarRowPill* pill() const { return pill_; }
  [[nodiscard]] Spinner* spinner() const { return spinner_; }
  [[nodiscard]] MenuBarProgressBar* progressBar() const { return bar_; }
  [[nodiscard]] QLabel* statusLabel() const { return status_; }
  [[nodiscard]] ElidedLabel* nameLabel() const { return name_; }
  [[nodiscard]] bool isHovered() const { return hovered_; }

  static constexpr int kMinimumHeight = 34;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  Volume volume_;
  VolumeRuntime runtime_;
  MenuBarVolumeRowModel model_;
  std::shared_ptr<MenuBarPanelController> controller_;
  MountStateDot* dot_;
  ElidedLabel* name_;
  QLabel* symbol_;
  QLabel* status_;
  MenuBarProgressBar* bar_;
  Spinner* spinner_;
  MenuBarRowPill* pill_;
  bool hovered_ = false;
  bool pressed_ = false;
};

}  // namespace tolvane::app
