/*
 * Keeps the tray icon, its panel and its menu in step with the menu-bar preference and with
 * whether a tray exists. The constructor wires confirmation, URL opening and panel closing into
 * one controller, which the panel and the menu share, so a gesture in either takes the same path.
 * A timer and the preference's change signal both lead to checkAvailability, which updates the
 * state, the icon and, where needed, the main window. Clicks on the icon go to activate, which
 * chooses between menu and panel. The menu is refilled from current data each time it is about to
 * show.
 */
#include "app/ui/MenuBarScene.h"

#include "app/state/AppSurfaces.h"
#include "app/ui/Confirmation.h"
#include "app/ui/MenuBarPanel.h"
#include "app/ui/Theme.h"
#include "app/ui/UrlOpener.h"
#include "usecases/VolumeRuntimeStoring.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSystemTrayIcon>

#include <utility>

namespace tolvane::app {

namespace {

// How wide a volume's name may be in the tray's menu.
constexpr int kMenuNameWidth = 260;

// A menu item's text shows an ampersand as typed.
QString menuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Converts the model's strings to Qt ones for both questions below.
Confirmation::Question questionFrom(const MenuBarQuestion& question) {
  return {qs(question.title), qs(question.message), qs(question.confirmLabel), qs(question.cancelLabel), true};
}

// The template picture in one colour that reads on light and dark panels alike.
QIcon trayIconImage() {
  QPixmap picture(QStringLiteral(":/tolvane/MenuBarIcon.png"));
  QPainter tint(&picture);
  tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
  tint.fillRect(picture.rect(), Theme::system(SystemColor::blue, QGuiApplication::palette()));
  tint.end();
  return QIcon(picture);
}

}  // namespace

// The returned function holds the port by reference, so the port must outlive it. MenuBarScene
// keeps it in confirmation_, declared before controller_ and so destroyed after it. Any answer but
// a confirmation becomes DeleteChoice::cancel.
ConfirmDeleteFolder confirmDeleteFolderWith(Confirmation& confirmation) {
  return [&confirmation](const Volume& volume, std::function<void(DeleteChoice)> answer) {
    // Not attached to a window: the tray's panel has closed for the question.
    confirmation.askAbout(qs(volume.name()), nullptr, questionFrom(deleteFolderQuestion(volume.name())),
                     [answer = std::move(answer)](bool confirmed) {
                       answer(confirmed ? DeleteChoice::deleteFolder : DeleteChoice::cancel);
                     });
  };
}

// The same lifetime rule applies as for the delete question. The yes or no goes straight to the
// caller, with no mapping in between.
ConfirmUnmountDataLoss confirmUnmountDataLossWith(Confirmation& confirmation) {
  return [&confirmation](const std::string& volumeName, std::function<void(bool)> answer) {
    confirmation.askAbout(qs(volumeName), nullptr, questionFrom(unmountDataLossQuestion(volumeName)),
                          std::move(answer));
  };
}

// Starts from an empty menu every time, so it can be called repeatedly on the same one. The menu
// is the context object of the connections, which therefore end with it.
void populateMenuBarMenu(QMenu& menu, MenuBarPanelContent content, const std::vector<Volume>& volumes,
                         const VolumeRuntimeStoring& runtimeStore,
                         const std::shared_ptr<MenuBarPanelController>& controller) {
  menu.clear();
  const QColor iconColor = Theme::primary(menu.palette());
  if (content == MenuBarPanelContent::volumes) {
    for (const Volume& volume : volumes) {
      const MenuBarVolumeRowModel row = MenuBarVolumeRowModel::of(volume, runtimeStore.runtime(volume.id()));
      // Busy: the status, and nothing to click. Otherwise what a click on the panel's row does.
      QString what = qs(row.statusText);
      if (!row.isOperating)
        what = row.trailing == MenuBarRowTrailing::mountPill ? QStringLiteral("Mount") : QStringLiteral("Unmount");
      // A long name is cut at its end, so the menu keeps a usable width.
      const QString name = menu.fontMetrics().elidedText(qs(row.name), Qt::ElideRight, kMenuNameWidth);
      // Text after a tab is drawn in the menu's shortcut column, so "Work\tMount" shows Mount at
      // the far side. The name is shortened before its ampersands are doubled: "R&D" becomes
      // "R&&D" only afterwards, so the doubling neither counts towards the width nor gets cut in
      // half.
      QAction* action = menu.addAction(menuText(name) + QLatin1Char('\t') + what);
      action->setObjectName(QStringLiteral("menubar-menu-volume"));
      action->setEnabled(!row.isOperating);
      // The volume is captured by value, so the action does not depend on the list passed in,
      // which may be gone by the time of the click.
      QObject::connect(action, &QAction::triggered, &menu, [controller, volume] { controller->clickRow(volume); });
    }
    menu.addSeparator();
  } else if (content == MenuBarPanelContent::empty) {
    menu.addAction(QStringLiteral("No Tolvanes"))->setEnabled(false);
    menu.addSeparator();
  } else if (content == MenuBarPanelContent::setupRequired) {
    menu.addAction(QStringLiteral("Setup required"))->setEnabled(false);
    menu.addSeparator();
  }
  // A menu cannot be empty while the first check runs: it offers the window and Quit then.
  std::vector<MenuBarPanelAction> actions = menuBarPanelActions(content);
  if (content == MenuBarPanelContent::loading) actions = {MenuBarPanelAction::openMainWindow, MenuBarPanelAction::quit};
  for (const MenuBarPanelAction item : actions) {
    const std::string_view label = menuBarPanelActionLabel(item);
    const std::string_view symbol = menuBarPanelActionSymbol(item);
    QAction* action = menu.addAction(Theme::symbol(symbol, iconColor),
                                     QString::fromUtf8(label.data(), static_cast<int>(label.size())));
    if (item == MenuBarPanelAction::quit) action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(action, &QAction::triggered, &menu, [controller, item] { controller->performAction(item); });
  }
}

// preference() and trayAvailable() read context_ and options_, so those members must stay declared
// before state_. This first state is taken over without emitting menuBarModeChanged.
MenuBarScene::MenuBarScene(std::shared_ptr<const UiContext> context, Options options, QObject* parent)
    : QObject(parent),
      context_(std::move(context)),
      options_(std::move(options)),
      confirmation_(context_->confirmation ? context_->confirmation : std::make_shared<MessageBoxConfirmation>()),
      urlOpener_(context_->urlOpener ? context_->urlOpener : std::make_shared<DesktopUrlOpener>()),
      state_(preference(), trayAvailable()) {
  // The controller is shared and its ports may be called after the scene is gone; the guarded
  // pointer then turns closePanel into a no-op.
  QPointer<MenuBarScene> self(this);
  MenuBarPanelController::Ports ports;
  ports.confirmUnmountDataLoss = confirmUnmountDataLossWith(*confirmation_);
  ports.confirmDeleteFolder =
      options_.confirmDeleteFolder ? options_.confirmDeleteFolder : confirmDeleteFolderWith(*confirmation_);
  // The opener is captured as a shared pointer, so it lives as long as the port does.
  ports.openFolder = [opener = urlOpener_](const std::string& address) { return addressOpener(*opener)(address); };
  ports.closePanel = [self] {
    if (self && self->panel_ != nullptr) self->panel_->hide();
  };
  // The controller must exist before the panel and before the first rebuildMenu, since both pass
  // it on to their click handlers.
  controller_ = MenuBarPanelController::make(context_, std::move(ports));
  panel_ = new MenuBarPanel(context_, controller_);

  menu_ = new QMenu();
  menu_->setObjectName(QStringLiteral("menubar-menu"));
  connect(menu_, &QMenu::aboutToShow, this, &MenuBarScene::rebuildMenu);
  // Filled once up front, so the menu already has its items when it is attached to the icon.
  rebuildMenu();

  icon_ = new QSystemTrayIcon(trayIconImage(), this);
  icon_->setToolTip(QStringLiteral("Tolvane"));
  // Hosts that show only menus open this one; the others send the click below.
  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Only a plain click counts; other activation reasons, such as a double or middle click, are
    // ignored here.
    if (reason == QSystemTrayIcon::Trigger) activate();
  });
  icon_->setVisible(state_.inEffect());

  if (context_->defaults) {
    preferenceConnection_ = context_->defaults->changed(DefaultsKey::menuBarMode).connect([self](const auto&) {
      if (self) self->checkAvailability();
    });
  }
  availabilityTimer_.setInterval(kAvailabilityCheckMs);
  connect(&availabilityTimer_, &QTimer::timeout, this, &MenuBarScene::checkAvailability);
  availabilityTimer_.start();
}

// The panel and the menu are widgets without a parent, so they are deleted by hand; the icon is a
// child of this object and goes with it.
MenuBarScene::~MenuBarScene() {
  delete panel_;
  delete menu_;
}

// Off when there are no defaults or the preference was never set.
bool MenuBarScene::preference() const {
  return context_->defaults && context_->defaults->boolValue(DefaultsKey::menuBarMode).value_or(false);
}

bool MenuBarScene::trayAvailable() const {
  return options_.isTrayAvailable ? options_.isTrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

// The earlier state is saved before update() changes it, so the signal goes out only on a real
// change and not on every timer tick. Without surfaces the main window counts as not visible, and
// none is opened. The signal is emitted before the window opens.
void MenuBarScene::checkAvailability() {
  const bool was = state_.inEffect();
  AppSurfaces* const surfaces = context_->surfaces;
  const bool windowVisible = surfaces != nullptr && surfaces->isMainWindowVisible();
  const MenuBarSceneState::Outcome outcome = state_.update(preference(), trayAvailable(), windowVisible);
  icon_->setVisible(outcome.showsIcon);
  if (!outcome.showsIcon) panel_->hide();
  if (was != state_.inEffect()) Q_EMIT menuBarModeChanged(state_.inEffect());
  // Nothing else would hold the app: its window comes back.
  if (outcome.opensMainWindow && surfaces != nullptr) surfaces->openMainWindow();
}

void MenuBarScene::activate() {
  // The prefix test also matches variants of the platform name such as "wayland-egl".
  const bool menusOnly =
      options_.menusOnly ? options_.menusOnly() : QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
  if (menusOnly) {
    rebuildMenu();
    menu_->popup(QCursor::pos());
    return;
  }
  if (panel_->isVisible()) {
    panel_->hide();
    return;
  }
  panel_->showNear(icon_->geometry(), QCursor::pos());
}

// Derives the state from the same three facts as the panel's refreshContent, so menu and panel
// agree. A missing permissions object counts as probed and granted, and a missing store as no
// volumes.
void MenuBarScene::rebuildMenu() {
  const auto& permissions = context_->permissions;
  const bool probed = !permissions || permissions->didInitialProbe.get();
  const bool granted = !permissions || permissions->allGranted();
  const std::vector<Volume> volumes = context_->store ? context_->store->volumes() : std::vector<Volume>{};
  populateMenuBarMenu(*menu_, menuBarPanelContent(probed, granted, !volumes.empty()), volumes, *context_->runtimeStore,
                      controller_);
}

}  // namespace tolvane::app
