#pragma once

#include "async/Connection.h"
#include "core/model/VolumeRuntime.h"

#include <QLineEdit>
#include <QWidget>

#include <memory>
#include <vector>

class QHBoxLayout;
class QLabel;

namespace tolvane::app {

class ClickOutsideCatcher;
class ElidedLabel;
class MountStateDot;
class UrlOpener;
class VolumeDetailHeaderModel;

// The name field of the header: frameless, read-only and out of the focus chain until a rename
// starts. While renaming it claims Escape and Return before any window shortcut sees them (the
// screen's Discard and Apply share those keys) and reports them, and the loss of focus.
class VolumeNameField : public QLineEdit {
  Q_OBJECT

 public:
  explicit VolumeNameField(QWidget* parent = nullptr);

  void setRenaming(bool renaming);
  [[nodiscard]] bool isRenaming() const { return renaming_; }

  // As wide as its text (or placeholder), so the asterisk and pencil follow the name.
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

  // The name as drawn: outside a rename, cut at its end with "…" where the field ends, as the
  // sidebar shows it; while renaming, the whole text being edited.
  [[nodiscard]] QString shownText() const;

 Q_SIGNALS:
  void commitRequested();
  void cancelRequested();
  void focusLost();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Where the line edit draws its text.
  [[nodiscard]] QRect textRect() const;

  bool renaming_ = false;
};

// The top of the detail screen: the volume's name in large bold type, renamed in place (a click on
// the name or pencil starts; Return, a click elsewhere in the window or the loss of focus commits;
// Escape cancels), an asterisk while the draft's name differs from the stored one, the state badge
// at the end of the row, and the folder, which opens in the file manager when clicked; under it,
// while the last unmount ended in a partial save, what that save kept. A view of a
// VolumeDetailHeaderModel; the rename writes only the draft.
class VolumeDetailHeader : public QWidget {
  Q_OBJECT

 public:
  VolumeDetailHeader(std::shared_ptr<VolumeDetailHeaderModel> model, UrlOpener& opener, int nameTextSize = 20,
                     QWidget* parent = nullptr);
  ~VolumeDetailHeader() override;

  // The live state: shown by the default badge (a state dot) until the screen gives its own; a
  // VolumeStatusBadge given follows it too.
  void setRuntime(const VolumeRuntime& runtime);
  // Puts the screen's status badge at the end of the name row in place of the default one (the
  // header takes ownership).
  void setStatusBadge(QWidget* badge);

  [[nodiscard]] VolumeDetailHeaderModel& model() const { return *model_; }
  [[nodiscard]] VolumeNameField* nameField() const { return nameField_; }
  [[nodiscard]] QWidget* nameArea() const { return nameArea_; }
  [[nodiscard]] QLabel* asterisk() const { return asterisk_; }
  [[nodiscard]] QLabel* pencil() const { return pencil_; }
  [[nodiscard]] QWidget* pathRow() const { return pathRow_; }
  [[nodiscard]] ElidedLabel* pathLabel() const { return path_; }
  [[nodiscard]] QWidget* statusBadge() const { return badge_; }
  [[nodiscard]] MountStateDot* stateDot() const { return dot_; }
  // The line under the folder while the last unmount ended in a partial save; hidden otherwise.
  [[nodiscard]] QWidget* partialSaveRow() const { return partialSaveRow_; }
  [[nodiscard]] QLabel* partialSaveNote() const { return partialSaveNote_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void beginRename();
  void commitRename();
  void cancelRename();
  void render();
  void renderPathColours();
  void applyFonts();

  std::shared_ptr<VolumeDetailHeaderModel> model_;
  UrlOpener& opener_;
  int nameTextSize_;
  QWidget* nameArea_;
  VolumeNameField* nameField_;
  QLabel* asterisk_;
  QLabel* pencil_;
  QHBoxLayout* nameRow_;
  QWidget* badge_;
  MountStateDot* dot_;
  QWidget* pathRow_;
  QLabel* folderIcon_;
  ElidedLabel* path_;
  QLabel* arrowIcon_;
  QWidget* partialSaveRow_;
  QLabel* partialSaveIcon_;
  QLabel* partialSaveNote_;
  ClickOutsideCatcher* catcher_;
  bool pathHovered_ = false;
  bool pathPressed_ = false;
  bool namePressed_ = false;
  bool pressEndedRename_ = false;
  // Last: disconnected before anything they call into goes away.
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
