#pragma once

#include "app/state/UnmountSheetPresentation.h"
#include "async/Connection.h"

#include <QDialog>

#include <memory>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tolvane::async {
class Executor;
}

namespace tolvane::app {

class IgnoreHoldersWarningSheet;
class UnmountAutoQuit;
class UnmountSheetActions;
class UnmountVolumeController;
class UnmountVolumeSection;

// The sheet that follows an unmount whose volume is still in use, and the save of every volume
// before the app quits: a title and subtitle for the phase, one section per volume, a count of the
// saved volumes and the footer's buttons. A window-modal dialog over the main window. Everything it
// shows is read from the unmount controller whenever that changes; every button is one of its
// `actions` (to the controller, and in the quit sheet to the quit workflow). The controller
// alone shows and hides it (`isPresented`); a close by the user asks the controller to cancel.
// It also raises the ignore warning while the controller says so, and quits by itself a second
// after a clean finish of the quit sequence.
class UnmountVolumeSheet : public QDialog {
  Q_OBJECT

 public:
  UnmountVolumeSheet(std::shared_ptr<UnmountVolumeController> controller, std::shared_ptr<UnmountSheetActions> actions,
                     async::Executor& executor, QWidget* parent = nullptr);
  ~UnmountVolumeSheet() override;

  [[nodiscard]] QLabel* titleLabel() const { return title_; }
  [[nodiscard]] QLabel* subtitleLabel() const { return subtitle_; }
  [[nodiscard]] QLabel* statusLabel() const { return status_; }
  [[nodiscard]] QScrollArea* volumeList() const { return scroll_; }
  [[nodiscard]] const std::vector<UnmountVolumeSection*>& sections() const { return sections_; }
  [[nodiscard]] const std::vector<QPushButton*>& footerButtons() const { return buttons_; }
  [[nodiscard]] IgnoreHoldersWarningSheet* ignoreWarning() const { return warning_; }
  [[nodiscard]] const UnmountAutoQuit& autoQuit() const { return *autoQuit_; }

  static constexpr int kWidth = 600;
  static constexpr int kMaxListHeight = 360;

 public Q_SLOTS:
  // Escape: the Cancel button's key, so nothing while no Cancel button is shown.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void observeController();
  void observeRows();
  void render();
  void renderSections(const UnmountSheetSnapshot& snapshot);
  void renderFooter(const UnmountSheetSnapshot& snapshot);
  void followPresentation();
  void followWarning();
  void press(UnmountFooterAction action);
  void fitList();

  std::shared_ptr<UnmountVolumeController> controller_;
  std::shared_ptr<UnmountSheetActions> actions_;
  std::unique_ptr<UnmountAutoQuit> autoQuit_;
  QLabel* title_;
  QLabel* subtitle_;
  QScrollArea* scroll_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  QLabel* status_;
  QHBoxLayout* footer_;
  IgnoreHoldersWarningSheet* warning_;
  std::vector<UnmountVolumeSection*> sections_;
  std::vector<QWidget*> dividers_;
  std::vector<Uuid> sectionIDs_;
  std::vector<QPushButton*> buttons_;
  std::vector<UnmountFooterButton> footerShown_;
  std::vector<async::Connection> controllerConnections_;
  std::vector<async::Connection> rowConnections_;
};

}  // namespace tolvane::app
