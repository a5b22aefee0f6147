#pragma once

#ifndef Q_MOC_RUN
#include "app/ui/UiContext.h"
#include "async/Connection.h"
#endif

#include <QObject>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QWidget;

namespace tolvane::app {

// The app's menu items as QActions for the main window's menu bar: About, the tool installation,
// the update check, New, Delete and the Help links. New and Delete only post requests; an item without what it needs is
// disabled.
class AppMenuActions final : public QObject {
  Q_OBJECT

 public:
  // Over the app's context: its operations, store and selection (New and Delete), its surfaces
  // (About, the tool installation; none: both disabled), its opener and links (the Help items;
  // none: disabled) and its updater. `window`: where the update check's answer shows.
  AppMenuActions(std::shared_ptr<const UiContext> context, QWidget* window, QObject* parent = nullptr);
  ~AppMenuActions() override;

  [[nodiscard]] QAction* about() const { return about_; }
  [[nodiscard]] QAction* installCommandLineTool() const { return install_; }
  [[nodiscard]] QAction* checkForUpdates() const { return checkForUpdates_; }
  [[nodiscard]] QAction* newVolume() const { return newVolume_; }
  [[nodiscard]] QAction* deleteVolume() const { return deleteVolume_; }
  [[nodiscard]] QAction* helpCenter() const { return helpCenter_; }
  [[nodiscard]] QAction* submitFeedback() const { return feedback_; }
  [[nodiscard]] QAction* askQuestion() const { return askQuestion_; }
  [[nodiscard]] QAction* featureRequest() const { return featureRequest_; }

 private:
  QAction* make(std::string_view title, const char* objectName);
  // `page`: what the link leads to, for the alert when nothing opens it; `unavailableReason`: the
  // tooltip while the build names no address.
  QAction* makeLink(std::string_view title, const char* objectName, const std::optional<std::string>& address,
                    std::string_view page, std::string_view unavailableReason);
  void refreshDelete();

  const std::shared_ptr<const UiContext> context_;
  QAction* about_ = nullptr;
  QAction* install_ = nullptr;
  QAction* checkForUpdates_ = nullptr;
  QAction* newVolume_ = nullptr;
  QAction* deleteVolume_ = nullptr;
  QAction* helpCenter_ = nullptr;
  QAction* feedback_ = nullptr;
  QAction* askQuestion_ = nullptr;
  QAction* featureRequest_ = nullptr;
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
