/*
 * Drives the tray panel, its fallback menu and the scene that serves both, with fakes in place of
 * the desktop and the volume operations. A test calls makeScene(), writes live state into the
 * shared runtime store through setState(), then clicks or triggers actions and compares the log in
 * calls. Operations are logged by a coroutine, so tests run settle() before they read them. Tray
 * and window answers come from fixture members that a test may flip. The last test checks the
 * placement arithmetic without a window.
 */
#include "app/state/AppDefaults.h"
#include "app/state/ErrorReporter.h"
#include "app/state/PermissionStatusController.h"
#include "app/state/VolumeStore.h"
#include "app/state/VolumesUsageWatcher.h"
#include "app/ui/MenuBarPanel.h"
#include "app/ui/MenuBarScene.h"
#include "app/ui/MenuBarVolumeRow.h"
#include "usecases/VolumeRuntimeStore.h"
#include "support/TempDir.h"

#include "app/support/AppDoubles.h"
#include "app/support/Grab.h"
#include "app/support/RecordingUiPorts.h"
#include "app/support/UiTestSupport.h"
#include "app/system/QtExecutor.h"
#include "app/ui/ElidedLabel.h"
#include "app/ui/Spinner.h"
#include "app/ui/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

constexpr std::int64_t kMiB = 1'048'576;

// Holds the world around one scene. makeScene() copies the volumes into the store, so a test has
// to change their names or options before that call; afterwards only their ids tie them to the
// store and the runtime state.
class MenuBarPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saving on lets an unmount go ahead at once, saving off makes it ask first; work and scratch
    // differ here so that tests meet both paths.
    work.options.syncEnabled = true;
    scratch.customName = "Scratch & \"tmp\" <b>not bold</b>";
    scratch.options.syncEnabled = false;
    build.customName = "A rather long build cache name that cannot fit into the panel's row at all";
    (void)defaults->setValue(DefaultsKey::menuBarMode, true);
  }

  void TearDown() override {
    // The scene's callbacks capture this fixture, and calls and the two flags are declared after
    // scene, so plain member destruction would remove them first. Resetting it here keeps the
    // scene from outliving what it calls.
    scene.reset();
    // Let the operations that were started run out with their world still in place.
    QTest::qWait(20);
  }

  // The panel's scene over fakes; `bypass` makes every permission count as granted.
  void makeScene(std::vector<Volume> volumes, bool bypass = true) {
    // A second call replaces the store, permissions, watcher and scene but keeps runtimeStore,
    // operations, defaults and calls, so earlier states and log entries carry over.
    store = std::make_shared<VolumeStore>(std::move(volumes), nullptr);
    permissions = PermissionStatusController::make(executor, nullptr, nullptr, bypass);
    auto context = std::make_shared<UiContext>(executor);
    context->store = store;
    context->runtimeStore = runtimeStore;
    context->permissions = permissions;
    context->operations = operations;
    context->defaults = defaults;
    usageWatcher = VolumesUsageWatcher::make(executor, store, runtimeStore);
    context->usageWatcher = usageWatcher;
    context->volumeActions = std::make_shared<test::ScriptedVolumeActions>(
        [this](std::string what, Volume volume) { return record(std::move(what), std::move(volume)); });
    // The fixture owns opener and confirmation as plain members; the empty deleter lets the
    // context hold a shared_ptr to them without deleting them.
    context->urlOpener = std::shared_ptr<UrlOpener>(&opener, [](UrlOpener*) {});
    context->errorAlerts = alerts;
    context->confirmation = std::shared_ptr<Confirmation>(&confirmation, [](Confirmation*) {});
    surfaces.onOpenMainWindow = [this] { calls.push_back("open main window"); };
    surfaces.mainWindowVisible = [this] { return mainWindowVisible; };
    surfaces.onRequestQuit = [this] { calls.push_back("quit"); };
    context->surfaces = &surfaces;
    MenuBarScene::Options options;
    // Read through this at the time of asking, so flipping trayAvailable takes effect at the
    // scene's next look, not by itself.
    options.isTrayAvailable = [this] { return trayAvailable; };
    options.menusOnly = [] { return false; };
    scene = std::make_unique<MenuBarScene>(std::move(context), std::move(options));
    scene->panel()->setPalette(test::lightPalette());
  }

  // Both parameters are taken by value because the coroutine frame must own them if the body runs
  // after the caller's arguments are gone. An entry is the operation's word, a space and the
  // volume's name, such as "unmount work".
  async::Task<void> record(std::string what, Volume volume) {
    calls.push_back(what + " " + volume.name());
    co_return;
  }

  // Finds the volume by id and overwrites the four fields together. Left-out arguments reset: a
  // used of 0 marks the capacity as not computed, and no stage clears an earlier one, so setting
  // scratch to mounted with 3 GB used also ends its reimporting stage.
  void setState(const Volume& volume, MountState state, std::int64_t used = 0,
                std::optional<SaveSyncStage> stage = std::nullopt) {
    runtimeStore->update(volume.id(), [&](VolumeRuntime& runtime) {
      runtime.mountState = state;
      runtime.capacityUsedBytes = used;
      runtime.isCapacityUsedBytesComputed = used > 0;
      runtime.syncStage = stage;
    });
  }

  // Shows the panel where a test can click it and parks the pointer outside every row.
  MenuBarPanel& shownPanel() {
    // The reference is to the scene's own panel, so it stays good across hiding and showing again,
    // until makeScene() builds a new scene.
    MenuBarPanel& panel = *scene->panel();
    panel.showNear(QRect(600, 0, 24, 24), QPoint(0, 0));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
    return panel;
  }

  // The press goes to the window at the mapped point, not to the widget, so Qt's own hit testing
  // picks the receiver, and a pill on top of a row gets the press as it would from a user.
  // QPoint(0, 0) is null to Qt and therefore means the centre.
  void click(MenuBarPanel& panel, QWidget* widget, QPoint local = {}) {
    const QPoint point = local.isNull() ? widget->rect().center() : local;
    QTest::mouseClick(panel.windowHandle(), Qt::LeftButton, Qt::NoModifier, widget->mapTo(&panel, point));
    QApplication::processEvents();
  }

  // Lets the posted work and the started operations run.
  static void settle() { QTest::qWait(10); }

  // Texts come back raw: "&&" is Qt's escape for a shown ampersand, and a tab splits off the
  // right-hand column. Separators become "---" so that their place can be compared too.
  [[nodiscard]] std::vector<QString> menuTexts(const QMenu& menu) const {
    std::vector<QString> texts;
    for (QAction* action : menu.actions())
      texts.push_back(action->isSeparator() ? QStringLiteral("---") : action->text());
    return texts;
  }

  // No custom name here, so name() gives the folder's, "work".
  Volume work{Uuid::random(), {512, SizeUnit::MB}, "/srv/work"};
  Volume scratch{Uuid::random(), {8, SizeUnit::GB}, "/srv/scratch"};
  Volume build{Uuid::random(), {2, SizeUnit::GB}, "/srv/build"};
  QtExecutor executor;
  // Must precede defaults, whose initialiser already uses folder.path().
  test::TempDir folder{"menubar-panel"};
  std::shared_ptr<AppDefaults> defaults =
      std::make_shared<AppDefaults>(frontend::PreferencesFile(folder.path() / "preferences.json"));
  std::shared_ptr<VolumeRuntimeStore> runtimeStore = std::make_shared<VolumeRuntimeStore>();
  std::shared_ptr<VolumeOngoingOperations> operations = std::make_shared<VolumeOngoingOperations>();
  std::shared_ptr<VolumeStore> store;
  std::shared_ptr<PermissionStatusController> permissions;
  std::shared_ptr<VolumesUsageWatcher> usageWatcher;
  test::RecordingUrlOpener opener;
  std::shared_ptr<ErrorReporter> alerts =
      std::make_shared<ErrorReporter>([] { return std::shared_ptr<TelemetryReporting>(); });
  test::RecordingConfirmation confirmation;
  test::FakeSurfaces surfaces;
  std::unique_ptr<MenuBarScene> scene;
  std::vector<std::string> calls;
  bool trayAvailable = true;
  bool mainWindowVisible = false;
};

TEST_F(MenuBarPanelTest, ThreeVolumesGiveThreeRowsEachWithItsDividerThenTheActions) {
  makeScene({work, scratch, build});
  setState(work, MountState::mounted(), 10 * kMiB);
  setState(scratch, MountState::mountingFromDisk(42), 0, SaveSyncStage::reimporting);
  MenuBarPanel& panel = shownPanel();
  EXPECT_EQ(panel.content(), MenuBarPanelContent::volumes);
  EXPECT_EQ(panel.width(), MenuBarPanel::kWidth);
  // While the panel shows, usage is measured at the visible rate.
  EXPECT_EQ(usageWatcher->visibleSurfaces().count(VolumesUsageWatcher::Surface::menuBarPanel), 1u);
  // Kept for the identity check further down: a state change must update the same row object, not
  // replace it.
  const std::vector<MenuBarVolumeRow*> rows = panel.rows();
  ASSERT_EQ(rows.size(), 3u);
  // One divider after each row and one before the actions.
  EXPECT_EQ(panel.visibleDividerCount(), 4);
  for (const auto action :
       {MenuBarPanelAction::newVolume, MenuBarPanelAction::openMainWindow, MenuBarPanelAction::quit}) {
    EXPECT_TRUE(panel.actionRow(action)->isVisible());
  }
  // Sizes count in steps of 1024: 10 * 1,048,576 bytes reads 10 MB.
  EXPECT_EQ(rows[0]->statusLabel()->text(), QStringLiteral("Mounted \u00B7 10 MB / 512 MB"));
  EXPECT_TRUE(rows[0]->pill()->isVisible());
  EXPECT_FALSE(rows[0]->pill()->mounts());
  EXPECT_EQ(rows[1]->statusLabel()->text(), QStringLiteral("Loading from disk\u2026 42%"));
  EXPECT_TRUE(rows[1]->spinner()->isVisible());
  EXPECT_FALSE(rows[1]->pill()->isVisible());
  EXPECT_TRUE(rows[1]->progressBar()->isVisible());
  EXPECT_DOUBLE_EQ(rows[1]->progressBar()->fraction(), 0.42);
  // Names are plain text and cut at the tail; the panel keeps its width.
  EXPECT_EQ(rows[1]->nameLabel()->text(), QString::fromStdString(*scratch.customName));
  EXPECT_TRUE(rows[2]->nameLabel()->shownText().endsWith(QChar(0x2026)));
  EXPECT_EQ(rows[2]->nameLabel()->toolTip().toStdString(),
            Qt::convertFromPlainText(QString::fromStdString(*build.customName), Qt::WhiteSpaceNormal).toStdString())
      << "the whole name is the tooltip, as in the sidebar";
  // No state was set for build, so it counts as unmounted and its pill offers to mount.
  EXPECT_TRUE(rows[2]->pill()->mounts());
  test::grabToScreenshot(panel, "menubar", "panel-three-volumes");

  // The pointer over a row or an action row tints it.
  QTest::mouseMove(panel.windowHandle(), rows[0]->mapTo(&panel, QPoint(40, 10)));
  QApplication::processEvents();
  EXPECT_TRUE(rows[0]->isHovered());
  QTest::mouseMove(panel.windowHandle(),
                   panel.actionRow(MenuBarPanelAction::openMainWindow)->mapTo(&panel, QPoint(40, 8)));
  QApplication::processEvents();
  EXPECT_FALSE(rows[0]->isHovered());
  EXPECT_TRUE(panel.actionRow(MenuBarPanelAction::openMainWindow)->isHovered());
  test::grabToScreenshot(panel, "menubar", "panel-hovered-action");

  // The live state follows the runtime store without a new row.
  setState(scratch, MountState::mounted(), 3 * 1024 * kMiB);
  EXPECT_EQ(panel.rows()[1], rows[1]);
  EXPECT_EQ(rows[1]->statusLabel()->text(), QStringLiteral("Mounted \u00B7 3.0 GB / 8.0 GB"));
  // Volumes removed from the store leave the panel.
  store->setVolumes({work});
  EXPECT_EQ(panel.rows().size(), 1u);
  EXPECT_EQ(panel.visibleDividerCount(), 2);
  panel.hide();
  // Hiding has to take the panel off the watcher's list, or usage would go on being measured at
  // the visible rate.
  EXPECT_TRUE(usageWatcher->visibleSurfaces().empty());
}

// Every row at its full height, its state line and pill whole.
void expectRowsWhole(const MenuBarPanel& panel) {
  for (const MenuBarVolumeRow* row : panel.rows()) {
    SCOPED_TRACE(row->volume().name());
    EXPECT_GE(row->height(), row->sizeHint().height()) << "the row is squashed";
    EXPECT_GE(row->statusLabel()->height(), row->statusLabel()->sizeHint().height()) << "the state line is cut";
    // A busy row shows its spinner in place of the pill, so whichever is visible gets checked. The
    // cast gives both branches a common pointer type.
    const QWidget* trailing = row->pill()->isVisible() ? static_cast<const QWidget*>(row->pill()) : row->spinner();
    EXPECT_TRUE(row->rect().contains(trailing->geometry())) << "the pill is cut";
  }
}

// The panel measures its rows afresh: a volume added while it is closed, and a row that grows
// while it is open (its progress bar shows), are drawn whole.
TEST_F(MenuBarPanelTest, ARowAddedWhileClosedOrGrownWhileOpenIsDrawnWhole) {
  makeScene({work});
  // Added before the first show, when the scene was already built for one row; a size kept from
  // then would squash the rows.
  store->add(scratch);
  MenuBarPanel& panel = shownPanel();
  ASSERT_EQ(panel.rows().size(), 2u);
  expectRowsWhole(panel);
  test::grabToScreenshot(panel, QStringLiteral("MenuBarPanel"), QStringLiteral("volume-added-while-closed"));

  const int before = panel.height();
  setState(work, MountState::mountingFromDisk(40), 0, SaveSyncStage::reimporting);
  ASSERT_TRUE(panel.rows()[0]->progressBar()->isVisible());
  // The new height arrives through later layout and window events, so it is polled for up to two
  // seconds instead of read at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return panel.height() > before; }, 2000)) << "the panel grew with its row";
  expectRowsWhole(panel);
  EXPECT_TRUE(panel.screen()->availableGeometry().contains(panel.geometry()));
  test::grabToScreenshot(panel, QStringLiteral("MenuBarPanel"), QStringLiteral("row-grown-while-open"));
}

TEST_F(MenuBarPanelTest, RendersOnADarkPalette) {
  makeScene({work, scratch, build});
  setState(work, MountState::syncing(20), 300 * kMiB);
  setState(scratch, MountState::unmountingToDisk(75), 0, SaveSyncStage::saving);
  scene->panel()->setPalette(test::darkPalette());
  MenuBarPanel& panel = shownPanel();
  const QColor status = panel.rows()[1]->statusLabel()->palette().color(QPalette::WindowText);
  EXPECT_EQ(status, Theme::system(SystemColor::orange, panel.palette()));
  test::grabToScreenshot(panel, "menubar", "panel-dark");
}

TEST_F(MenuBarPanelTest, LoadingSetupAndEmptyStates) {
  // Without the bypass nothing is granted yet, and until the first probe is done the panel can't
  // tell missing permissions from unknown ones, so it offers neither rows nor actions.
  makeScene({work}, false);
  MenuBarPanel& panel = shownPanel();
  EXPECT_EQ(panel.content(), MenuBarPanelContent::loading);
  EXPECT_TRUE(panel.rows().empty());
  for (const auto action :
       {MenuBarPanelAction::newVolume, MenuBarPanelAction::openMainWindow, MenuBarPanelAction::quit}) {
    EXPECT_FALSE(panel.actionRow(action)->isVisible());
  }
  test::grabToScreenshot(panel, "menubar", "panel-loading");

  // The probe is done and the grants are still missing, which turns loading into setup. The
  // content is read straight after set(), so the panel must follow the value without a turn of the
  // event loop.
  permissions->didInitialProbe.set(true);
  EXPECT_EQ(panel.content(), MenuBarPanelContent::setupRequired);
  EXPECT_TRUE(panel.rows().empty());
  EXPECT_FALSE(panel.actionRow(MenuBarPanelAction::newVolume)->isVisible());
  EXPECT_TRUE(panel.actionRow(MenuBarPanelAction::openMainWindow)->isVisible());
  EXPECT_TRUE(panel.actionRow(MenuBarPanelAction::quit)->isVisible());
  test::grabToScreenshot(panel, "menubar", "panel-setup-required");

  // Granted in the main window: the volumes come.
  permissions->helperStatus.set(HelperServiceStatus::of(HelperServiceStatus::Kind::enabled));
  permissions->userOverrodeFDA.set(true);
  EXPECT_EQ(panel.content(), MenuBarPanelContent::volumes);
  EXPECT_EQ(panel.rows().size(), 1u);

  store->setVolumes({});
  EXPECT_EQ(panel.content(), MenuBarPanelContent::empty);
  EXPECT_EQ(panel.visibleDividerCount(), 1);
  EXPECT_TRUE(panel.actionRow(MenuBarPanelAction::newVolume)->isVisible());
  test::grabToScreenshot(panel, "menubar", "panel-empty");
}

TEST_F(MenuBarPanelTest, ClicksReachTheOperationsWindowsAndQuitGate) {
  makeScene({work, scratch, build});
  setState(work, MountState::mounted());
  setState(scratch, MountState::mounted());
  setState(build, MountState::syncing(5));
  MenuBarPanel& panel = shownPanel();
  // Points 20 pixels from the left edge hit the row's body; the pill is clicked by its own centre.
  std::vector<MenuBarVolumeRow*> rows = panel.rows();

  // A busy row ignores clicks.
  click(panel, rows[2], QPoint(20, rows[2]->height() / 2));
  settle();
  EXPECT_TRUE(calls.empty());

  // The row click on a mounted volume with saving on unmounts at once.
  click(panel, rows[0], QPoint(20, rows[0]->height() / 2));
  settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"unmount work"}));

  // The pill takes its own press: one unmount, and this volume asks first; the panel closes for
  // the question.
  calls.clear();
  click(panel, rows[1]->pill());
  settle();
  EXPECT_TRUE(calls.empty());
  // A press that also reached the row would ask twice, which the count of one question rules out.
  ASSERT_EQ(confirmation.asked.size(), 1u);
  EXPECT_EQ(confirmation.asked[0].title, QStringLiteral("Unmount \"Scratch & \"tmp\" <b>not bold</b>\"?"));
  EXPECT_EQ(confirmation.names, std::vector<QString>{QString::fromStdString(*scratch.customName)});
  EXPECT_EQ(confirmation.asked[0].confirmLabel, QStringLiteral("Unmount"));
  EXPECT_EQ(confirmation.asked[0].cancelLabel, QStringLiteral("Cancel"));
  EXPECT_TRUE(confirmation.asked[0].isDestructive);
  EXPECT_FALSE(panel.isVisible());
  confirmation.answer(true);
  settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"unmount Scratch & \"tmp\" <b>not bold</b>"}));

  // New: a request from the tray, the main window, the panel closed.
  calls.clear();
  // The question closed the panel, so it is shown again; again and panel are the same object.
  MenuBarPanel& again = shownPanel();
  click(again, again.actionRow(MenuBarPanelAction::newVolume));
  ASSERT_TRUE(operations->pendingNewDiskRequest.get());
  EXPECT_EQ(operations->pendingNewDiskRequest.get()->source, PendingNewDiskRequest::Source::menuBar);
  EXPECT_EQ(calls, (std::vector<std::string>{"open main window"}));
  EXPECT_FALSE(again.isVisible());

  calls.clear();
  shownPanel();
  click(again, again.actionRow(MenuBarPanelAction::openMainWindow));
  EXPECT_EQ(calls, (std::vector<std::string>{"open main window"}));
  EXPECT_FALSE(again.isVisible());

  // Quit goes to the gate after the click; the panel stays. Ctrl+Q does the same.
  calls.clear();
  shownPanel();
  click(again, again.actionRow(MenuBarPanelAction::quit));
  settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"quit"}));
  // Unlike the other two actions, quit leaves the panel open, so the key press below still has a
  // window to go to.
  EXPECT_TRUE(again.isVisible());
  QTest::keyClick(again.windowHandle(), Qt::Key_Q, Qt::ControlModifier);
  settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"quit", "quit"}));
}

TEST_F(MenuBarPanelTest, TheContextMenuOpensMountsAndAsksBeforeDeletingTheFolder) {
  makeScene({work, scratch});
  // In a busy state the row ignores clicks, yet its menu must keep the four items enabled.
  setState(work, MountState::unmountingToDisk(60), 0, SaveSyncStage::saving);
  MenuBarPanel& panel = shownPanel();
  MenuBarVolumeRow* row = panel.rows()[0];
  // The test owns the returned menu and deletes it when the body ends, before TearDown destroys
  // the panel.
  std::unique_ptr<QMenu> menu(row->makeContextMenu(&panel));
  // The order matters below, where items are triggered by index: 0 opens, 2 keeps the folder, 3
  // deletes it.
  EXPECT_EQ(menuTexts(*menu),
            (std::vector<QString>{"Open in File Manager", "Unmount Tolvane", "Delete Tolvane && keep folder",
                                  "Delete Tolvane && delete folder"}));
  for (QAction* action : menu->actions()) EXPECT_TRUE(action->isEnabled());
  // popup() returns at once, where exec() would block the test until the menu closes.
  menu->popup(panel.mapToGlobal(QPoint(40, 20)));
  QTest::qWait(30);
  test::grabToScreenshot(*menu, "menubar", "row-context-menu");
  menu->hide();

  // Open goes to the file manager with the folder's URL.
  menu->actions()[0]->trigger();
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0], QUrl(QStringLiteral("file:///srv/work")));

  // Deleting the folder asks with the delete dialog's texts, even while the volume is busy.
  menu->actions()[3]->trigger();
  settle();
  EXPECT_TRUE(calls.empty());
  ASSERT_EQ(confirmation.asked.size(), 1u);
  EXPECT_EQ(confirmation.asked[0].title, QStringLiteral("Destroy \"work\"?"));
  EXPECT_EQ(confirmation.names, std::vector<QString>{QStringLiteral("work")}) << "a long name is shortened in it";
  EXPECT_EQ(confirmation.asked[0].message,
            QStringLiteral("The Tolvane can be deleted or kept as a folder with its data."));
  EXPECT_EQ(confirmation.asked[0].confirmLabel, QStringLiteral("Delete folder"));
  confirmation.answer(false);
  settle();
  EXPECT_TRUE(calls.empty());
  menu->actions()[3]->trigger();
  confirmation.answer(true);
  settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"deleteFolder work"}));

  // The item holds the volume, not the row: it still works once the row is gone.
  calls.clear();
  store->setVolumes({scratch});
  QApplication::processEvents();
  // Keeping the data needs no question, so the call is logged without an answer.
  menu->actions()[2]->trigger();
  settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"deleteAndKeepData work"}));

  // An unmounted volume offers Mount.
  std::unique_ptr<QMenu> unmounted(panel.rows()[0]->makeContextMenu(&panel));
  EXPECT_EQ(unmounted->actions()[1]->text(), QStringLiteral("Mount Tolvane"));
}

// Nothing opens the folder (no file manager): the main window, where the alerts show, opens and says
// so, naming the folder; the panel closes.
TEST_F(MenuBarPanelTest, AFolderThatNothingOpensIsSaidInTheMainWindowWhichOpens) {
  makeScene({work});
  MenuBarPanel& panel = shownPanel();
  std::unique_ptr<QMenu> menu(panel.rows()[0]->makeContextMenu(&panel));
  // The opener still records the URL and then reports failure, which is what sends the message to
  // alerts.
  opener.result = false;
  menu->actions()[0]->trigger();
  settle();
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0], QUrl(QStringLiteral("file:///srv/work")));
  ASSERT_NE(alerts->currentGenericError(), nullptr) << "nothing said";
  EXPECT_EQ(alerts->currentGenericError()->errorDescription(),
            "Tolvane could not open the folder of \"work\": no application on this computer opens it.\n\nOpen this "
            "folder in a file manager:\n/srv/work");
  EXPECT_EQ(calls, (std::vector<std::string>{"open main window"}));
  EXPECT_FALSE(panel.isVisible());
}

TEST_F(MenuBarPanelTest, TheMenuFallbackListsTheSameActions) {
  makeScene({work, scratch, build});
  setState(work, MountState::mounted(), 10 * kMiB);
  setState(build, MountState::unmountingToDisk(30));
  QMenu& menu = *scene->menu();
  // The texts are read after this signal, emitted by hand so that no menu has to pop up for it.
  Q_EMIT menu.aboutToShow();
  std::vector<QString> texts = menuTexts(menu);
  ASSERT_EQ(texts.size(), 7u);
  // A long name is cut at its end.
  EXPECT_TRUE(texts[2].startsWith(QStringLiteral("A rather long")));
  EXPECT_TRUE(texts[2].endsWith(QStringLiteral("\u2026\tSaving to disk\u2026 30%"))) << texts[2].toStdString();
  // The exact place of the cut is not pinned, only the text's start and end, so a short word takes
  // its place when the whole list is compared.
  texts[2] = QStringLiteral("long");
  EXPECT_EQ(texts, (std::vector<QString>{"work\tUnmount", "Scratch && \"tmp\" <b>not bold</b>\tMount", "long", "---",
                                         "New Tolvane\u2026", "Open Main Window", "Quit Tolvane"}));
  EXPECT_FALSE(menu.actions()[2]->isEnabled());
  menu.setPalette(test::lightPalette());
  menu.popup(QPoint(100, 100));
  QTest::qWait(30);
  test::grabToScreenshot(menu, "menubar", "tray-menu");
  menu.hide();

  // A volume's item does what a click on its row does.
  menu.actions()[0]->trigger();
  menu.actions()[1]->trigger();
  settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"unmount work", "mount Scratch & \"tmp\" <b>not bold</b>"}));
  // work saves and scratch is only being mounted, so neither needs a question.
  EXPECT_EQ(confirmation.asked.size(), 0u);
  // Index 3 is the separator and 4 is New, which leaves 5 and 6 for the window and quit.
  menu.actions()[5]->trigger();
  EXPECT_EQ(calls.back(), "open main window");
  menu.actions()[6]->trigger();
  settle();
  EXPECT_EQ(calls.back(), "quit");

  // Setup required: no volumes and no New.
  makeScene({work}, false);
  permissions->didInitialProbe.set(true);
  Q_EMIT scene->menu()->aboutToShow();
  EXPECT_EQ(menuTexts(*scene->menu()),
            (std::vector<QString>{"Setup required", "---", "Open Main Window", "Quit Tolvane"}));
}

TEST_F(MenuBarPanelTest, WithoutATrayTheModeIsOffAndTheWindowComesBack) {
  // Set before makeScene(), so the scene starts without a tray although SetUp turned the mode on.
  trayAvailable = false;
  makeScene({work});
  EXPECT_FALSE(scene->menuBarModeInEffect());
  EXPECT_FALSE(scene->trayIcon()->isVisible());

  trayAvailable = true;
  // Flipping the flag sends no signal; this call makes the scene ask again. Gaining a tray opens
  // no window.
  scene->checkAvailability();
  EXPECT_TRUE(scene->menuBarModeInEffect());
  EXPECT_TRUE(calls.empty());

  // The tray goes away while no window shows: the main window opens.
  trayAvailable = false;
  scene->checkAvailability();
  EXPECT_FALSE(scene->menuBarModeInEffect());
  // mainWindowVisible is false, so losing the tray would otherwise leave neither an icon nor a
  // window on screen.
  EXPECT_EQ(calls, (std::vector<std::string>{"open main window"}));

  // The preference is followed as it changes.
  trayAvailable = true;
  (void)defaults->setValue(DefaultsKey::menuBarMode, false);
  EXPECT_FALSE(scene->menuBarModeInEffect());
  (void)defaults->setValue(DefaultsKey::menuBarMode, true);
  // There was no checkAvailability() since the tray came back: the change of preference alone
  // makes the scene ask for the tray again.
  EXPECT_TRUE(scene->menuBarModeInEffect());
}

// Traces centring, a gap of four pixels and clamping. Top right: the centred x is 1261 - 160 =
// 1101, pushed back to 1280 - 320 = 960, with y = 24 + 4 = 28. Bottom: x = 611 - 160 = 451 and y =
// 776 - 4 - 200 = 572, since nothing fits below. At the cursor: 100 - 160 is negative and becomes
// 0, and y lands five pixels under the cursor, at 15.
TEST(MenuBarPanelPlacement, BesideTheIconOrAtTheCursorInsideTheScreen) {
  const QRect screen(0, 0, 1280, 800);
  const QSize panel(320, 200);
  // A tray at the top right: under the icon, pushed in from the right edge.
  EXPECT_EQ(menuBarPanelPosition(QRect(1250, 0, 24, 24), {}, panel, screen), QPoint(960, 28));
  // A tray at the bottom: above the icon.
  EXPECT_EQ(menuBarPanelPosition(QRect(600, 776, 24, 24), {}, panel, screen), QPoint(451, 572));
  // No rectangle from the host: at the cursor.
  EXPECT_EQ(menuBarPanelPosition(QRect(), QPoint(100, 10), panel, screen), QPoint(0, 15));
}

}  // namespace
}  // namespace tolvane::app
