#include "app/ui/AppMenuActions.h"

#include "app/state/HelpPages.h"
#include "app/ui/CheckForUpdatesAction.h"
#include "app/ui/Theme.h"
#include "app/ui/UrlOpener.h"
#include "app/ui/WindowSurfacer.h"

#include <QAction>
#include <QKeySequence>
#include <QUrl>
#include <QWidget>

namespace tolvane::app {

AppMenuActions::AppMenuActions(Services services, QWidget* window, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  about_ = make(MainMenuCommands::kAbout, "menu-about");
  about_->setMenuRole(QAction::AboutRole);
  about_->setEnabled(static_cast<bool>(services_.showAbout));
  connect(about_, &QAction::triggered, this, [this] {
    if (services_.showAbout) services_.showAbout();
  });

  install_ = make(MainMenuCommands::kInstallCommandLineTool, "menu-install-command-line-tool");
  install_->setEnabled(static_cast<bool>(services_.installCommandLineTool));
  connect(install_, &QAction::triggered, this, [this] {
    if (services_.installCommandLineTool) services_.installCommandLineTool();
  });

  if (services_.executor != nullptr && services_.urlOpener != nullptr) {
    checkForUpdates_ =
        new CheckForUpdatesAction(services_.updater, *services_.executor, *services_.urlOpener, window, this);
  } else {
    checkForUpdates_ = make(MainMenuCommands::kCheckForUpdates, "check-for-updates");
    checkForUpdates_->setEnabled(false);
  }

  newVolume_ = make(MainMenuCommands::kNewVolume, "menu-new-volume");
  newVolume_->setIcon(Theme::symbol("externaldrive.badge.plus", Theme::primary(QPalette())));
  newVolume_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  newVolume_->setEnabled(services_.operations != nullptr);
  connect(newVolume_, &QAction::triggered, this, [this] {
    if (services_.operations) MainMenuCommands::postNewVolume(*services_.operations);
  });

  deleteVolume_ = make(MainMenuCommands::kDeleteVolume, "menu-delete-volume");
  deleteVolume_->setIcon(Theme::symbol("trash", Theme::primary(QPalette())));
  deleteVolume_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace));
  connect(deleteVolume_, &QAction::triggered, this, [this] {
    if (services_.operations && services_.store && services_.selection) {
      (void)MainMenuCommands::postDelete(*services_.operations, *services_.store, *services_.selection);
    }
  });
  if (services_.store && services_.selection) {
    connections_.push_back(services_.store->volumesProperty().observe([this](const auto&) { refreshDelete(); }));
    connections_.push_back(services_.selection->selectedID.observe([this](const auto&) { refreshDelete(); }));
  }
  refreshDelete();

  if (services_.quit) {
    quit_ = make(MainMenuCommands::kQuit, "menu-quit");
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, this, [this] { services_.quit(); });
  }

  helpCenter_ = makeLink(MainMenuCommands::kHelpCenter, "menu-help-center", services_.links.helpCenter);
  if (!services_.links.helpCenter) helpCenter_->setToolTip(qs(HelpPages::kUnavailableReason));
  askQuestion_ = makeLink(MainMenuCommands::kAskQuestion, "menu-ask-question", services_.links.askQuestion);
  featureRequest_ = makeLink(MainMenuCommands::kFeatureRequest, "menu-feature-request", services_.links.featureRequest);
  feedback_ = make(MainMenuCommands::kSubmitFeedback, "menu-submit-feedback");
  feedback_->setEnabled(services_.urlOpener != nullptr && services_.links.feedbackSurvey.has_value());
  connect(feedback_, &QAction::triggered, this, [this] {
    if (!services_.urlOpener || !services_.links.feedbackSurvey) return;
    const QString id = services_.distinctId ? QString::fromStdString(services_.distinctId()) : QString();
    if (const auto url = feedbackPageUrl(QString::fromStdString(*services_.links.feedbackSurvey), id)) {
      (void)services_.urlOpener->open(*url);
    }
  });
}

AppMenuActions::~AppMenuActions() { connections_.clear(); }

QAction* AppMenuActions::make(std::string_view title, const char* objectName) {
  auto* action = new QAction(qs(title), this);
  action->setObjectName(QString::fromLatin1(objectName));
  return action;
}

QAction* AppMenuActions::makeLink(std::string_view title, const char* objectName,
                                  const std::optional<std::string>& address) {
  QAction* action = make(title, objectName);
  action->setEnabled(services_.urlOpener != nullptr && address.has_value());
  if (!action->isEnabled()) return action;
  const QUrl url(QString::fromStdString(*address), QUrl::StrictMode);
  connect(action, &QAction::triggered, this, [this, url] {
    if (url.isValid()) (void)services_.urlOpener->open(url);
  });
  return action;
}

void AppMenuActions::refreshDelete() {
  const bool can = services_.operations && services_.store && services_.selection &&
                   MainMenuCommands::canDelete(*services_.store, *services_.selection);
  deleteVolume_->setEnabled(can);
}

}  // namespace tolvane::app
