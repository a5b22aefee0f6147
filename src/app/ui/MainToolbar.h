#pragma once

#ifndef Q_MOC_RUN
#include "app/state/AppDefaults.h"
#include "app/state/MainMenuCommands.h"
#include "app/state/SettingsPopoverModel.h"
#include "async/Connection.h"
#endif

#include "app/ui/SettingsPopover.h"

#include <QPointer>
#include <QToolBar>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QToolButton;

namespace tolvane::app {

class UrlOpener;

// The main window's toolbar ("main-toolbar"): Feedback, Help Center and Settings at its trailing
// end. Its labels follow "toolbarLabelStyle", which its context menu also sets. Settings opens the
// settings popover under its button and closes it again.
class MainToolbar final : public QToolBar {
  Q_OBJECT

 public:
  struct Inputs {
    // Where the label style is kept; none: title and icon, not kept.
    std::shared_ptr<AppDefaults> defaults;
    // The popover's switches; none: Settings is disabled.
    std::shared_ptr<SettingsPopoverModel> settings;
    // Opens the help centre and the feedback page; none: both are disabled.
    UrlOpener* urlOpener = nullptr;
    MainMenuCommands::HelpLinks links;
    // The analytics identifier the feedback page is given.
    std::function<std::string()> distinctId;
  };

  explicit MainToolbar(Inputs inputs, QWidget* parent = nullptr);
  ~MainToolbar() override;

  [[nodiscard]] MainToolbarModel& model() { return model_; }
  [[nodiscard]] QAction* feedbackAction() const { return feedback_; }
  [[nodiscard]] QAction* helpCenterAction() const { return helpCenter_; }
  [[nodiscard]] QAction* settingsAction() const { return settings_; }
  [[nodiscard]] QToolButton* settingsButton() const;
  // The popover while it is open.
  [[nodiscard]] SettingsPopover* popover() const { return popover_; }

  void applyLabelStyle(ToolbarLabelStyle style);
  // The settings menu item and its shortcut: opens the popover (or closes it) with the focus on its
  // first row.
  void toggleSettingsFromKeyboard();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void showSettings(bool showing);
  void refreshIcons();

  Inputs inputs_;
  MainToolbarModel model_;
  QAction* feedback_ = nullptr;
  QAction* helpCenter_ = nullptr;
  QAction* settings_ = nullptr;
  QPointer<SettingsPopover> popover_;
  bool openingFromKeyboard_ = false;
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
