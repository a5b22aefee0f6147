#pragma once

#ifndef Q_MOC_RUN
#include "app/state/SettingsPopoverModel.h"
#include "app/ui/UiContext.h"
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

// The main window's toolbar ("main-toolbar"): Feedback, Help Center and Settings at its trailing
// end. Its labels follow "toolbarLabelStyle", which its context menu also sets. Settings opens the
// settings popover under its button and closes it again.
class MainToolbar final : public QToolBar {
  Q_OBJECT

 public:
  // Over the app's context: the label style in its preferences file (none: title and icon, not
  // kept), its opener and links (Feedback and Help Center; none: disabled) and the analytics
  // identifier its surfaces give the feedback page. `settings`: the popover's switches; none:
  // Settings is disabled.
  MainToolbar(std::shared_ptr<const UiContext> context, std::shared_ptr<SettingsPopoverModel> settings,
              QWidget* parent = nullptr);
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

  const std::shared_ptr<const UiContext> context_;
  const std::shared_ptr<SettingsPopoverModel> settingsModel_;
  MainToolbarModel model_;
  QAction* feedback_ = nullptr;
  QAction* helpCenter_ = nullptr;
  QAction* settings_ = nullptr;
  QPointer<SettingsPopover> popover_;
  bool openingFromKeyboard_ = false;
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
