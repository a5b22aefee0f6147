#pragma once

#ifndef Q_MOC_RUN
#include "app/state/MainMenuCommands.h"
#include "app/state/UpdaterController.h"
#include "app/state/VolumeOngoingOperations.h"
#include "app/state/VolumeSelectionState.h"
#include "app/state/VolumeStore.h"
#include "async/Connection.h"
#include "async/Executor.h"
#endif

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QWidget;

namespace tolvane::app {

class UrlOpener;

// The app's menu items as QActions, made once per menu that shows them (the main window's menu
// bar, the tray's menu): About, the tool installation, the update check, New, Delete, Quit and the
// Help links. New and Delete only post requests; an item without what it needs is disabled.
class AppMenuActions final : public QObject {
  Q_OBJECT

 public:
  struct Services {
    async::Executor* executor = nullptr;
    std::shared_ptr<VolumeStore> store;
    std::shared_ptr<VolumeSelectionState> selection;
    std::shared_ptr<VolumeOngoingOperations> operations;
    // Opens the About window; empty: About is disabled.
    std::function<void()> showAbout;
    // Starts the tool installation; empty: the item is disabled.
    std::function<void()> installCommandLineTool;
    // None: the build checks for no updates and the item stays disabled.
    std::shared_ptr<UpdaterController> updater;
    // Opens the Help links; none: they are disabled.
    UrlOpener* urlOpener = nullptr;
    MainMenuCommands::HelpLinks links;
    // The analytics identifier the feedback page is given.
    std::function<std::string()> distinctId;
    // Quits through the app's quit gate; empty: no Quit item is made (the main window brings its
    // own).
    std::function<void()> quit;
  };

  // `window`: where the update check's answer shows.
  AppMenuActions(Services services, QWidget* window, QObject* parent = nullptr);
  ~AppMenuActions() override;

  [[nodiscard]] QAction* about() const { return about_; }
  [[nodiscard]] QAction* installCommandLineTool() const { return install_; }
  [[nodiscard]] QAction* checkForUpdates() const { return checkForUpdates_; }
  [[nodiscard]] QAction* newVolume() const { return newVolume_; }
  [[nodiscard]] QAction* deleteVolume() const { return deleteVolume_; }
  // None unless a quit was given.
  [[nodiscard]] QAction* quit() const { return quit_; }
  [[nodiscard]] QAction* helpCenter() const { return helpCenter_; }
  [[nodiscard]] QAction* submitFeedback() const { return feedback_; }
  [[nodiscard]] QAction* askQuestion() const { return askQuestion_; }
  [[nodiscard]] QAction* featureRequest() const { return featureRequest_; }

 private:
  QAction* make(std::string_view title, const char* objectName);
  QAction* makeLink(std::string_view title, const char* objectName, const std::optional<std::string>& address);
  void refreshDelete();

  Services services_;
  QAction* about_ = nullptr;
  QAction* install_ = nullptr;
  QAction* checkForUpdates_ = nullptr;
  QAction* newVolume_ = nullptr;
  QAction* deleteVolume_ = nullptr;
  QAction* quit_ = nullptr;
  QAction* helpCenter_ = nullptr;
  QAction* feedback_ = nullptr;
  QAction* askQuestion_ = nullptr;
  QAction* featureRequest_ = nullptr;
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
