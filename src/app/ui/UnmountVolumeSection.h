#pragma once

#include "app/state/UnmountSheetPresentation.h"

#include <QIcon>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace tolvane::app {

class ClampedText;
class ElidedLabel;

// A holder's icon: its application's icon from the icon theme (or an image file), else the bundled
// terminal image. Application icons carry a margin round their shape, so they are drawn larger
// (×128/103) about the centre of the 20 px box; the box itself keeps its size.
class UnmountProcessIcon : public QWidget {
  Q_OBJECT

 public:
  UnmountProcessIcon(const std::optional<std::string>& icon, double scale, QWidget* parent = nullptr);

  // False when the terminal image stands in.
  [[nodiscard]] bool showsOwnIcon() const { return ownIcon_; }
  [[nodiscard]] double scale() const { return scale_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QIcon icon_;
  bool ownIcon_ = false;
  double scale_ = 1.0;
};

// One volume's block of the unmount and quit sheet: its icon and name on the left and, on the
// right, either the holders that keep it busy (each with Quit or Force Quit and Ignore) or one line
// on its save. It shows a presentation and reports the buttons through three callbacks with the
// holder row's id; it keeps nothing else. Widgets that did not change are kept across updates, so a
// running bar or spinner is not restarted on every tick.
class UnmountVolumeSection : public QWidget {
  Q_OBJECT

 public:
  using HolderCallback = std::function<void(const std::string& rowID)>;

  UnmountVolumeSection(HolderCallback onQuit, HolderCallback onForceQuit, HolderCallback onIgnore,
                       QWidget* parent = nullptr);
  ~UnmountVolumeSection() override;

  void apply(const UnmountSectionPresentation& presentation);
  [[nodiscard]] const UnmountSectionPresentation& presentation() const { return presentation_; }

  // The volume image: read from the app's resources once per process; a null image when missing.
  [[nodiscard]] static const QImage& volumeImage();

 private:
  void rebuildRight();
  void updateStatusLine();
  QWidget* buildHolder(const UnmountHolderPresentation& holder);
  QWidget* buildStatusLine(const UnmountStatusLine& line);

  HolderCallback onQuit_;
  HolderCallback onForceQuit_;
  HolderCallback onIgnore_;
  UnmountSectionPresentation presentation_;
  bool applied_ = false;
  QHBoxLayout* row_;
  QVBoxLayout* leftColumn_;
  ElidedLabel* name_;
  QVBoxLayout* rightColumn_;
  QWidget* right_ = nullptr;
  // The parts of the status line that follow the save while the line keeps its kind.
  QProgressBar* bar_ = nullptr;
  QLabel* barLabel_ = nullptr;
  QLabel* checkmark_ = nullptr;
  ClampedText* message_ = nullptr;
  QLabel* text_ = nullptr;
};

}  // namespace tolvane::app
