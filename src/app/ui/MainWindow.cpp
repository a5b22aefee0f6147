/*
 * Assembles the main window from its parts and tells them when it is shown or hidden. With a
 * context, the constructor makes the controller, then the content over it, then the toolbar and
 * menus, and last the gate view that takes the content in as a page. Showing the window runs
 * appeared(), which notifies the gate and the modal presenter. Without a context there is no
 * controller, and the show and hide handlers stop at that test. The gate is held by a unique_ptr
 * while its observers are child objects, so the destructor has to delete those by hand.
 */
#include "app/ui/MainWindow.h"

#include "app/state/AppSurfaces.h"
#include "app/state/RecordingNotificationBroadcaster.h"
#include "app/state/SettingsPopoverModel.h"
#include "app/state/UITestPrefill.h"
#include "app/ui/AppMenuActions.h"
#include "app/ui/MainContentView.h"
#include "app/ui/MainToolbar.h"
#include "app/ui/MainWindowGateView.h"
#include "app/ui/MainWindowModalPresenter.h"
#include "app/ui/MemoryBar.h"
#include "app/ui/OnboardingView.h"
#include "app/ui/Theme.h"
#include "app/ui/UITestNotificationBadges.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QHideEvent>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tolvane::app {

namespace {

constexpr int kDefaultWidth = 1000;
constexpr int kDefaultHeight = 800;

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), quitAction_(new QAction(tr("Quit Tolvane"), this)) {
  setObjectName(QStringLiteral("main-window"));
  setWindowTitle(QStringLiteral("Tolvane"));
  resize(720, 480);
  addQuitAction();
}

MainWindow::MainWindow(std::shared_ptr<const UiContext> context, QWidget* parent)
    : QMainWindow(parent), quitAction_(new QAction(tr("Quit Tolvane"), this)), context_(std::move(context)) {
  setObjectName(QStringLiteral("main-window"));
  // "[*]" is where the edited mark shows.
  setWindowTitle(QStringLiteral("Tolvane[*]"));
  resize(kDefaultWidth, kDefaultHeight);
  addQuitAction();

  controller_ = MainWindowController::make(context_);
  content_ = new MainContentView(context_, controller_, this);
  // The toolbar first: the gate hides it while the setup is incomplete.
  installChrome();
  installGate();
}

void MainWindow::installGate() {
  gate_ = std::make_unique<MainWindowGate>(context_);
  auto* onboarding = new OnboardingView(context_, this);
  gateView_ = new MainWindowGateView(*gate_, onboarding, content_, this);
  setCentralWidget(gateView_);
  // The cast succeeds only when the context carries the recording broadcaster, so other runs get
  // no badges.
  if (auto recording = std::dynamic_pointer_cast<RecordingNotificationBroadcaster>(context_->notifications)) {
    // Over everything, in the top-leading corner, for UI tests to read.
    auto* badges = new UITestNotificationBadges(std::move(recording), gateView_);
    badges->setAttribute(Qt::WA_TransparentForMouseEvents);
    badges->move(0, 0);
    badges->raise();
  }
  presenter_ = new MainWindowModalPresenter(context_, this, controller_, gate_.get(), this);
}

MainWindow::~MainWindow() {
  connections_.clear();
  // Both observe the gate, which goes with this object.
  delete presenter_;
  // This also deletes the onboarding and the content, which the stacked widget took over as pages.
  delete gateView_;
}

QMessageBox* MainWindow::helperAlert() const {
  // presenter_ is null without a context. Another surface on screen gives null too, and so does a
  // dialog that isn't a QMessageBox.
  if (presenter_ == nullptr || presenter_->shownSurface() != ModalSurface::helperToolRequired) return nullptr;
  return qobject_cast<QMessageBox*>(presenter_->shownDialog());
}

void MainWindow::addQuitAction() {
  // Ctrl+Q whatever key scheme the platform theme reports (some have no Quit binding at all).
  quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  // Application-wide, so the shortcut also works while another of the app's windows is active.
  quitAction_->setShortcutContext(Qt::ApplicationShortcut);
  // Queued, so quit runs from the event loop after the menu or shortcut handling has returned.
  connect(quitAction_, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
  // An action has to belong to a widget for its shortcut to work, and the window without a context
  // has no menu bar to hold it.
  addAction(quitAction_);
}

void MainWindow::installChrome() {
  if (const auto& monitor = context_->memoryMonitor) {
    memoryBar_ = new MemoryBar(monitor, content_);
    content_->bottomBarSlot()->addWidget(memoryBar_);
  }

  std::shared_ptr<SettingsPopoverModel> settings;
  // Without preferences the model stays null, and the toolbar then disables Settings.
  if (context_->preferences) {
    settings = std::make_shared<SettingsPopoverModel>(
        *context_->preferences, context_->defaults,
        [surfaces = context_->surfaces] { return surfaces != nullptr && surfaces->trayAvailable(); });
  }
  toolbar_ = new MainToolbar(context_, std::move(settings), this);
  addToolBar(Qt::TopToolBarArea, toolbar_);

  menuActions_ = new AppMenuActions(context_, this, this);

  // Linux has no application menu: the app's own comes first and ends with Quit.
  auto* bar = new QMenuBar(this);
  bar->setObjectName(QStringLiteral("main-menu-bar"));
  QMenu* appMenu = bar->addMenu(qs(MainMenuCommands::kAppMenu));
  appMenu->setObjectName(QStringLiteral("menu-app"));
  appMenu->addAction(menuActions_->about());
  appMenu->addSeparator();
  // The toolbar's Settings, for the keyboard.
  QAction* settingsItem = appMenu->addAction(qs(MainToolbarModel::kSettingsMenuItem));
  settingsItem->setObjectName(QStringLiteral("menu-settings"));
  settingsItem->setShortcut(QKeySequence(qs(MainToolbarModel::kSettingsShortcut)));
  // Copied once: the toolbar sets the state in its constructor, from whether it was given a
  // settings model. The toolbar therefore has to exist before this menu.
  settingsItem->setEnabled(toolbar_->settingsAction()->isEnabled());
  connect(settingsItem, &QAction::triggered, toolbar_, &MainToolbar::toggleSettingsFromKeyboard);
  appMenu->addSeparator();
  appMenu->addAction(menuActions_->installCommandLineTool());
  appMenu->addAction(menuActions_->checkForUpdates());
  appMenu->addSeparator();
  appMenu->addAction(quitAction_);

  QMenu* fileMenu = bar->addMenu(qs(MainMenuCommands::kFileMenu));
  fileMenu->setObjectName(QStringLiteral("menu-file"));
  fileMenu->addAction(menuActions_->newVolume());
  fileMenu->addAction(menuActions_->deleteVolume());
  fileMenu->addSeparator();
  fileMenu->addAction(content_->mountSelectedAction());
  fileMenu->addAction(content_->unmountSelectedAction());

  QMenu* viewMenu = bar->addMenu(qs(MainMenuCommands::kViewMenu));
  viewMenu->setObjectName(QStringLiteral("menu-view"));
  sidebarToggle_ = viewMenu->addAction(qs(MainMenuCommands::sidebarToggleTitle(true)));
  sidebarToggle_->setObjectName(QStringLiteral("menu-toggle-sidebar"));
  sidebarToggle_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
  connect(sidebarToggle_, &QAction::triggered, this, [this] {
    QWidget* sidebar = content_->sidebarColumn();
    if (sidebar == nullptr) return;
    // isHidden tells whether the column itself was hidden, whereas isVisible is also false when a
    // parent isn't shown. While the onboarding page is up, for example, a column that wasn't
    // hidden has both isVisible() and isHidden() false, so show comes out false and the column is
    // hidden as asked.
    const bool show = sidebar->isHidden();
    sidebar->setVisible(show);
    sidebarToggle_->setText(qs(MainMenuCommands::sidebarToggleTitle(show)));
  });

  QMenu* helpMenu = bar->addMenu(qs(MainMenuCommands::kHelpMenu));
  helpMenu->setObjectName(QStringLiteral("menu-help"));
  // A help item disabled for want of a page says why.
  helpMenu->setToolTipsVisible(true);
  helpMenu->addAction(menuActions_->helpCenter());
  helpMenu->addSeparator();
  helpMenu->addAction(menuActions_->submitFeedback());
  helpMenu->addAction(menuActions_->askQuestion());
  helpMenu->addSeparator();
  helpMenu->addAction(menuActions_->featureRequest());
  setMenuBar(bar);

  // Delete in the volume list asks as the menu item does (a text field keeps its own Delete).
  if (QListView* list = content_->sidebarList()) {
    // WidgetShortcut limits the key to the list itself having the focus, so Delete elsewhere in
    // the window is left alone.
    auto* erase = new QShortcut(QKeySequence::Delete, list, nullptr, nullptr, Qt::WidgetShortcut);
    erase->setObjectName(QStringLiteral("sidebar-delete-shortcut"));
    connect(erase, &QShortcut::activated, this, [this] {
      if (menuActions_->deleteVolume()->isEnabled()) menuActions_->deleteVolume()->trigger();
    });
  }
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A spontaneous event comes from the window system, for example on restoring a minimized window,
  // and doesn't count as the app showing its window.
  if (!controller_ || event->spontaneous()) return;
  appeared();
}

void MainWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  // Minimizing is spontaneous as well, so the surfaces aren't told that the window is gone.
  if (!controller_ || event->spontaneous()) return;
  if (context_->surfaces != nullptr) context_->surfaces->mainWindowShownChanged(false);
}

// Runs on each show that isn't spontaneous, so a window hidden and shown again goes through it
// again. A prefill request is set before the gate and the presenter are told, so it is already
// pending at that point. Preview contexts skip the prefill.
void MainWindow::appeared() {
  if (!context_->preview) {
    if (auto request = uiTestPrefillRequest(context_->appliesUITestSeed, uiTestPrefillVariable())) {
      context_->operations->pendingNewDiskRequest.set(std::move(*request));
    }
  }
  if (context_->surfaces != nullptr) context_->surfaces->mainWindowShownChanged(true);
  gate_->appeared();
  presenter_->windowAppeared();
}

}  // namespace tolvane::app
