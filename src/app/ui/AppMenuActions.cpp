/*
 * Creates the menu's actions and decides for each whether it can be used. Apart from Delete, the
 * actions built here get their enabled state once, from what the context holds at construction;
 * refreshDelete works out Delete's again when the volumes or the selection change. When triggered,
 * New and Delete post to the context's operations, About and the tool installation call its
 * surfaces, and the Help items go through openLink or openFeedbackPage.
 */
#include "app/ui/AppMenuActions.h"

#include "app/state/AppSurfaces.h"
#include "app/state/HelpPages.h"
#include "app/state/VolumeOngoingOperations.h"
#include "app/state/VolumeSelectionState.h"
#include "app/state/VolumeStore.h"
#include "app/ui/CheckForUpdatesAction.h"
#include "app/ui/Theme.h"
#include "app/ui/UrlOpener.h"

#include <QAction>
#include <QKeySequence>
#include <QWidget>

namespace tolvane::app {

AppMenuActions::AppMenuActions(std::shared_ptr<const UiContext> context, QWidget* window, QObject* parent)
    : QObject(parent), context_(std::move(context)) {
  // The slots below capture this raw pointer, so the surfaces must live as long as these actions
  // can be triggered.
  AppSurfaces* const surfaces = context_->surfaces;
  about_ = make(MainMenuCommands::kAbout, "menu-about");
  about_->setMenuRole(QAction::AboutRole);
  about_->setEnabled(surfaces != nullptr);
  connect(about_, &QAction::triggered, this, [surfaces] {
    if (surfaces != nullptr) surfaces->showAbout();
  });

  install_ = make(MainMenuCommands::kInstallCommandLineTool, "menu-install-command-line-tool");
  install_->setEnabled(surfaces != nullptr);
  connect(install_, &QAction::triggered, this, [surfaces] {
    if (surfaces != nullptr) surfaces->installCommandLineTool();
  });

  // CheckForUpdatesAction takes the opener by reference, so it cannot be built without one. The
  // plain disabled action in its place means checkForUpdates() returns an item in both cases.
  if (context_->urlOpener) {
    checkForUpdates_ =
        new CheckForUpdatesAction(context_->updater, context_->executor, *context_->urlOpener, window, this);
  } else {
    checkForUpdates_ = make(MainMenuCommands::kCheckForUpdates, "check-for-updates");
    checkForUpdates_->setEnabled(false);
  }

  newVolume_ = make(MainMenuCommands::kNewVolume, "menu-new-volume");
  newVolume_->setIcon(Theme::symbol("externaldrive.badge.plus", Theme::primary(QPalette())));
  newVolume_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  newVolume_->setEnabled(context_->operations != nullptr);
  connect(newVolume_, &QAction::triggered, this, [this] {
    if (context_->operations) MainMenuCommands::postNewVolume(*context_->operations);
  });

  deleteVolume_ = make(MainMenuCommands::kDeleteVolume, "menu-delete-volume");
  deleteVolume_->setIcon(Theme::symbol("trash", Theme::primary(QPalette())));
  deleteVolume_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace));
  connect(deleteVolume_, &QAction::triggered, this, [this] {
    if (context_->operations && context_->store && context_->selection) {
      (void)MainMenuCommands::postDelete(*context_->operations, *context_->store, *context_->selection);
    }
  });
  // Both have to be watched: the volumes can change while the selection stays, and the selection
  // can move while the volumes stay. deleteVolume_ is made before this because refreshDelete uses
  // it as soon as a callback runs.
  if (context_->store && context_->selection) {
    connections_.push_back(context_->store->volumesProperty().observe([this](const auto&) { refreshDelete(); }));
    connections_.push_back(context_->selection->selectedID.observe([this](const auto&) { refreshDelete(); }));
  }
  // Sets the first state. Without a store or a selection nothing is observed, and this call leaves
  // the item disabled.
  refreshDelete();

  helpCenter_ = makeLink(MainMenuCommands::kHelpCenter, "menu-help-center", context_->links.helpCenter,
                         LinkOpening::kHelpPage, HelpPages::kUnavailableReason);
  askQuestion_ = makeLink(MainMenuCommands::kAskQuestion, "menu-ask-question", context_->links.askQuestion,
                          LinkOpening::kQuestionForm, MainMenuCommands::kNoQuestionForm);
  featureRequest_ = makeLink(MainMenuCommands::kFeatureRequest, "menu-feature-request", context_->links.featureRequest,
                             LinkOpening::kIssueTracker, MainMenuCommands::kNoIssueTracker);
  // Made without makeLink because openFeedbackPage takes the context instead of an address; the
  // rule for enabling it is the same.
  feedback_ = make(MainMenuCommands::kSubmitFeedback, "menu-submit-feedback");
  feedback_->setEnabled(context_->urlOpener != nullptr && context_->links.feedbackSurvey.has_value());
  if (!context_->links.feedbackSurvey) feedback_->setToolTip(qs(MainMenuCommands::kNoFeedbackPage));
  connect(feedback_, &QAction::triggered, this, [this] { openFeedbackPage(*context_); });
}

// Drops the observers first, since their callbacks hold this object and change deleteVolume_.
AppMenuActions::~AppMenuActions() { connections_.clear(); }

// The action is a child of this object and is deleted with it, so menus that show it must not
// delete it.
QAction* AppMenuActions::make(std::string_view title, const char* objectName) {
  auto* action = new QAction(qs(title), this);
  action->setObjectName(QString::fromLatin1(objectName));
  return action;
}

QAction* AppMenuActions::makeLink(std::string_view title, const char* objectName,
                                  const std::optional<std::string>& address, std::string_view page,
                                  std::string_view unavailableReason) {
  QAction* action = make(title, objectName);
  action->setEnabled(context_->urlOpener != nullptr && address.has_value());
  // The Help menu shows tooltips: a disabled item says why.
  if (!address) action->setToolTip(qs(unavailableReason));
  // An action still enabled here has an address, which makes the *address in the capture below
  // valid.
  if (!action->isEnabled()) return action;
  // The slot keeps its own copy of the address, but page is only a view, so callers must pass text
  // that outlives the action.
  connect(action, &QAction::triggered, this,
          [this, address = *address, page] { openLink(*context_, address, page); });
  return action;
}

void AppMenuActions::refreshDelete() {
  // Evaluated from left to right, so the store and the selection are dereferenced only once both
  // are known to exist.
  const bool can = context_->operations && context_->store && context_->selection &&
                   MainMenuCommands::canDelete(*context_->store, *context_->selection);
  deleteVolume_->setEnabled(can);
}

}  // namespace tolvane::app
