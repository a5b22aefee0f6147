// The main window and the tray panel over the app's use-case bundle, offscreen: an eject from each
// of their roads (Ctrl+E, the File menu's item, the sidebar's eject button and its menu, the tray
// row's pill) whose save was partial brings up the window's alert with the tool's words, one at a
// time, and the volume's detail keeps saying what that save kept until the volume mounts again.
// The operations stand in for the use cases: each unmount ends as the test says, leaving the
// runtime as the real use case leaves it.
#include "app/state/AppPreferences.h"
#include "app/state/AppUseCases.h"
#include "app/state/ErrorReporter.h"
#include "app/state/ModalQueue.h"
#include "app/state/UnmountOutcomeAlerts.h"
#include "app/state/VolumeActions.h"
#include "app/support/FakeRemoteProvisioning.h"
#include "app/support/Grab.h"
#include "app/support/MainWindowHarness.h"
#include "app/support/RecordingUiPorts.h"
#include "app/support/ScratchPreferences.h"
#include "app/support/UiTestSupport.h"
#include "app/ui/Confirmation.h"
#include "app/ui/MainContentView.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowModalPresenter.h"
#include "app/ui/MenuBarPanel.h"
#include "app/ui/MenuBarScene.h"
#include "app/ui/MenuBarVolumeRow.h"
#include "app/ui/SidebarList.h"
#include "app/ui/SidebarRow.h"
#include "app/ui/VolumeDetailHeader.h"
#include "app/ui/VolumeDetailScreen.h"
#include "support/BuildPaths.h"
#include "usecases/RuntimeTransitions.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using OutcomeKind = UnmountVolumeOutcome::Case;

// Each unmount ends with the outcome the test set for its volume (a whole save without one), and
// leaves the runtime as the use case would; a mount mounts. Nothing else is done.
class EndingOperations final : public frontend::VolumeOperations {
 public:
  // The store has to be the one the window reads, since changes to it are how an unmount here
  // becomes visible in the sidebar and the detail.
  explicit EndingOperations(std::shared_ptr<VolumeRuntimeStore> runtime) : runtime_(std::move(runtime)) {}

  async::Task<void> create(Volume) const override { co_return; }
  // Passes through mounting before mounted, without suspending in between, so observers see both
  // transitions but no event loop turn separates them.
  async::Task<bool> mount(Volume volume, bool) const override {
    RuntimeTransitions::mounting(*runtime_, volume.id());
    RuntimeTransitions::mounted(*runtime_, volume.id());
    co_return true;
  }
  // Starts the save in the runtime first, whatever the ending, then looks the volume up by id.
  // Without an entry it records a saved runtime and returns saved; with one it copies the entry's
  // changed files, folder flag and message into the runtime and returns the same outcome, so the
  // alert and the detail are fed the same facts.
  async::Task<UnmountVolumeOutcome> unmount(Volume volume, bool) const override {
    const Uuid id = volume.id();
    RuntimeTransitions::saveStarted(*runtime_, id);
    // The entry is read but not removed: a volume unmounted twice ends the same way until the test
    // writes another outcome for it.
    const auto found = endings.find(id);
    if (found == endings.end()) {
      RuntimeTransitions::saved(*runtime_, id, 4096);
      co_return UnmountVolumeOutcome{OutcomeKind::saved, std::nullopt};
    }
    const UnmountVolumeOutcome& outcome = found->second;
    RuntimeTransitions::partiallySaved(*runtime_, id, outcome.changing, outcome.folderBehind, outcome.notCopiedBack);
    co_return outcome;
  }
  // This and the two deletions return a default-built outcome and leave the runtime alone, so a
  // test that reached them would see no state change.
  async::Task<UnmountVolumeOutcome> unmountForQuit(Uuid) const override { co_return UnmountVolumeOutcome{}; }
  async::Task<DeleteVolumeOutcome> deleteKeepingContent(Volume) const override { co_return DeleteVolumeOutcome{}; }
  async::Task<DeleteVolumeOutcome> deleteWithFolder(Volume) const override { co_return DeleteVolumeOutcome{}; }

  // Filled by the tests through operationsDouble after build() and read when an unmount starts, so
  // an ending has to be set before the eject.
  std::map<Uuid, UnmountVolumeOutcome> endings;

 private:
  std::shared_ptr<VolumeRuntimeStore> runtime_;
};

// The lists in changing go by position. The third one holds files that only grew: {{}, {},
// {"app.log"}} leads to the title "1 file grew while it was saved: app.log" in the second test.
UnmountVolumeOutcome partial(ChangingFiles changing, bool folderBehind,
                             std::optional<std::string> notCopiedBack = std::nullopt) {
  return {OutcomeKind::partialSave, std::nullopt, std::move(changing), folderBehind, std::move(notCopiedBack)};
}

class UnmountOutcomeAlertTest : public test::MainWindowHarness {
 protected:
  // The window belongs to the base class and would outlive the fields declared here, yet its
  // context points at surfaces and preferences. So the scene and the window are destroyed by hand
  // first, and one event loop turn then carries out deferred deletions while those fields still
  // exist.
  ~UnmountOutcomeAlertTest() override {
    scene.reset();
    window.reset();
    QTest::qWait(0);
  }

  // Wires the window and the tray scene to one shared context, so an eject from either goes
  // through the same operations and the same alerts. The volumes arrive as copies: options such as
  // syncEnabled have to be set on logs or cache before the call.
  void build(std::vector<Volume> volumes) {
    load(std::move(volumes));
    const auto context = baseContext();
    context->defaults = nullptr;
    operationsDouble = std::make_shared<EndingOperations>(runtimeStore);
    // The same object is handed to the use cases below and kept here, so the tests can ask it what
    // is shown and what waits.
    alerts = std::make_shared<UnmountOutcomeAlerts>(nullptr, &surfaces);
    // Counts how often the main window is asked to come forward; the first test compares the total
    // with the number of alerts seen.
    surfaces.onRaiseMainWindowForSheet = [this] { ++raised; };
    context->useCases = AppUseCases::from(operationsDouble, nullptr, alerts);
    context->volumeActions = std::make_shared<UseCaseVolumeActions>(context->useCases);
    context->errorAlerts = std::make_shared<ErrorReporter>([] { return std::shared_ptr<TelemetryReporting>(); });
    context->surfaces = &surfaces;
    // The real detail screen, as the app shows it.
    context->preferences = std::shared_ptr<AppPreferences>(&preferences.get(), [](AppPreferences*) {});
    context->urlOpener = std::make_shared<test::RecordingUrlOpener>();
    context->confirmation = std::make_shared<MessageBoxConfirmation>();
    context->remoteProvisioning = std::make_shared<test::FakeRemoteProvisioning>();
    context->physicalMemoryBytes = 16ULL << 30;
    context->localeName = "C";
    // detailHeader() casts the pane to VolumeDetailScreen, so the factory has to build that type.
    // The parent passed in owns the result.
    context->detailPanes = [](std::shared_ptr<const UiContext> shared, VolumeDetailContext pane,
                              QWidget* parent) -> VolumeDetailPane* {
      return new VolumeDetailScreen(std::move(shared), std::move(pane), parent);
    };
    window = std::make_unique<MainWindow>(context);
    window->setPalette(test::lightPalette());
    window->resize(960, 640);
    MenuBarScene::Options options;
    // Both answers are given here so that the scene does not depend on the desktop the tests run
    // on.
    options.isTrayAvailable = [] { return true; };
    options.menusOnly = [] { return false; };
    scene = std::make_unique<MenuBarScene>(context, std::move(options));
    scene->panel()->setPalette(test::lightPalette());
  }

  // Writes the mount state straight into the store without going through the operations. The other
  // runtime fields keep what the last unmount left, so the detail has to go by the mount state
  // when it decides whether to show that save.
  void setMounted(const Volume& volume) {
    runtimeStore->update(volume.id(), [](VolumeRuntime& runtime) { runtime.mountState = MountState::mounted(); });
    QApplication::processEvents();
  }

  // Handling one event can post another, so a single turn may stop halfway through a chain. The
  // number of turns is bounded, so it cannot hang.
  static void settle() {
    for (int turn = 0; turn < 6; ++turn) QApplication::processEvents();
  }

  [[nodiscard]] MainWindowModalPresenter& presenter() const { return *window->modalPresenter(); }
  // Gives null unless the presenter shows the unmount alert, so another modal dialog is not
  // mistaken for it. The box is asked for anew after each change, since a dismissed alert's
  // pointer must not be used again.
  [[nodiscard]] QMessageBox* alertBox() const {
    if (presenter().shownSurface() != std::optional<ModalSurface>(ModalSurface::unmountOutcome)) return nullptr;
    return qobject_cast<QMessageBox*>(presenter().shownDialog());
  }
  bool waitForAlert() {
    return QTest::qWaitFor([this] { return alertBox() != nullptr && alertBox()->isVisible(); }, 5000);
  }
  // Presses the box's own OK button instead of closing the dialog, so the button's connection is
  // tested too. A failed ASSERT leaves only this helper, not the test that called it.
  void dismissAlert() {
    QMessageBox* box = alertBox();
    ASSERT_NE(box, nullptr);
    auto* ok = box->findChild<QPushButton*>(QStringLiteral("unmount-outcome-ok-button"));
    ASSERT_NE(ok, nullptr);
    ok->click();
    settle();
  }

  [[nodiscard]] SidebarList& sidebar() const { return *window->content()->sidebar(); }
  // Null when the content shows something other than a volume's detail screen, for example with
  // nothing selected to fill it.
  [[nodiscard]] VolumeDetailHeader* detailHeader() const {
    auto* screen = qobject_cast<VolumeDetailScreen*>(window->content()->detailPane());
    return screen != nullptr ? screen->header() : nullptr;
  }

  // The window with its alert drawn over it, as the user sees it.
  void shotWithAlert(const QString& state) {
    QMessageBox* box = alertBox();
    ASSERT_NE(box, nullptr);
    box->ensurePolished();
    // The alert is a window of its own and would be absent from a grab of the main window, so the
    // two pictures are put together by hand: a dimmed window with the box centred on it. With a
    // picture 960 wide and a box 400 wide it starts at x = 280.
    QPixmap picture = window->grab();
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
    const QPixmap sheet = box->grab();
    painter.drawPixmap((picture.width() - sheet.width()) / 2, 40, sheet);
    // The painter has to let go of the pixmap before it is saved.
    painter.end();
    const QString path = QString::fromUtf8(::tolvane::test::binaryDir()) +
                         QStringLiteral("/screenshots/unmountOutcomeAlert/") + state + ".png";
    // Saving a pixmap does not create directories, so the folder has to exist first.
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(picture.save(path));
  }

  Volume logs{Uuid::random(), {512, SizeUnit::MB}, "/srv/logs", "Logs"};
  Volume cache{Uuid::random(), {2, SizeUnit::GB}, "/srv/cache", "Cache"};
  test::ScratchPreferences preferences;
  std::shared_ptr<EndingOperations> operationsDouble;
  std::shared_ptr<UnmountOutcomeAlerts> alerts;
  test::FakeSurfaces surfaces;
  int raised = 0;
  std::unique_ptr<MenuBarScene> scene;
};

// Every road of the window and the tray, each with a partial save of its own kind: the alert comes
// up with the tool's result line as its title and its whole sentence as its message; OK closes it;
// the detail then says what that save kept, under the folder.
TEST_F(UnmountOutcomeAlertTest, EveryEjectRoadOfTheWindowAndTheTrayShowsTheAlertWithTheToolsWords) {
  // Set before build(), which takes copies; a later change to logs would not reach the store.
  logs.options.syncEnabled = true;
  build({logs});
  // Ctrl+E and the File menu's item are not told a volume by the test, so they depend on this
  // selection, as does the detail header read after each eject.
  selection->select(logs.id());
  ASSERT_TRUE(show(Activation::required));

  // One way to eject: the name for failure messages, the ending to plant, the gesture that starts
  // it, and the picture's file name. An ASSERT inside eject only leaves the lambda; the test then
  // fails when no alert comes up.
  struct Road {
    const char* name;
    UnmountVolumeOutcome outcome;
    std::function<void()> eject;
    const char* shot;
  };
  const std::vector<Road> roads = {
      {"Ctrl+E", partial({{}, {}, {"logs/app.log"}}, false),
       [this] {
         sidebar().setFocus(Qt::TabFocusReason);
         QTest::keyClick(&sidebar(), Qt::Key_E, Qt::ControlModifier);
       },
       "grown-log"},
      {"the File menu's Unmount Tolvane", partial({{"db.sqlite"}, {}}, false),
       [this] {
         // Searches one level deep through the menu bar and stays null if the item is gone, which
         // the assertion below catches before it is used.
         QAction* item = nullptr;
         for (QAction* menu : window->menuBar()->actions()) {
           if (menu->menu() == nullptr) continue;
           for (QAction* candidate : menu->menu()->actions()) {
             if (candidate->objectName() == QStringLiteral("menu-unmount-selected")) item = candidate;
           }
         }
         ASSERT_NE(item, nullptr);
         ASSERT_TRUE(item->isEnabled());
         item->trigger();
       },
       "kept-earlier-version"},
      {"the sidebar's eject button", partial({}, true),
       [this] {
         SidebarRow* row = sidebar().rowOf(logs.id());
         ASSERT_NE(row, nullptr);
         ASSERT_NE(row->button(), nullptr);
         QTest::mouseClick(row->button(), Qt::LeftButton);
       },
       "folder-left-behind"},
      {"the sidebar menu's Unmount Tolvane", partial({{}, {"big.bin"}, {"logs/app.log"}}, true),
       [this] {
         // The menu is built but never opened, since running it would block the test in its own
         // loop. The action is triggered directly, and the caller deletes the menu.
         QMenu* menu = sidebar().makeContextMenu(logs, window.get());
         ASSERT_NE(menu, nullptr);
         menu->findChild<QAction*>(QStringLiteral("sidebar-menu-unmount"))->trigger();
         delete menu;
       },
       "changed-files-and-folder-left-behind"},
      {"the tray row's Unmount pill",
       partial({}, true,
               "Your latest changes were saved to the volume's snapshot in "
               "/root/.local/share/Tolvane/sync/Logs.noindex/snapshot, but not "
               "copied back into \"/srv/logs\": \"/srv\" belongs to another user."),
       [this] {
         MenuBarPanel& panel = *scene->panel();
         panel.showNear(QRect(600, 0, 24, 24), QPoint(0, 0));
         ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
         ASSERT_EQ(panel.rows().size(), 1U);
         MenuBarRowPill* pill = panel.rows()[0]->pill();
         ASSERT_TRUE(pill->isVisible());
         // The pill serves both directions; this makes sure it currently offers the unmount, so
         // the click cannot mount by mistake.
         ASSERT_FALSE(pill->mounts());
         // The click goes to the panel's native window at the mapped position instead of straight
         // to the pill, so Qt's own hit testing has to find it and a widget covering it would make
         // the road fail.
         QTest::mouseClick(panel.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                           pill->mapTo(&panel, pill->rect().center()));
         panel.hide();
       },
       "root-content-in-storage"},
  };
  int shown = 0;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    // All the roads use one volume, so each turn replaces the previous ending and mounts the
    // volume again before ejecting it.
    operationsDouble->endings[logs.id()] = road.outcome;
    setMounted(logs);
    settle();
    // The row has to be gone before the eject; otherwise its later appearance could be left over
    // from the road before.
    ASSERT_EQ(detailHeader()->partialSaveRow()->isVisible(), false) << "mounted: no last save to speak of";
    road.eject();
    ASSERT_TRUE(waitForAlert());
    ++shown;
    // The expectation comes from the same function that words the alert, so this checks that the
    // text arrives whole in the box. The wording itself is spelled out in the next test.
    const auto expected = UnmountOutcomeAlerts::alertFor(logs, road.outcome);
    ASSERT_TRUE(expected);
    QMessageBox* box = alertBox();
    EXPECT_EQ(box->objectName(), QStringLiteral("unmount-outcome-alert"));
    EXPECT_EQ(box->text(), QString::fromStdString(expected->title));
    EXPECT_EQ(box->informativeText(), QString::fromStdString(expected->message));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // raised is never set back, so it is compared with the running count: 3 after the third road.
    // A missed or doubled raise fails at once.
    EXPECT_EQ(raised, shown) << "each alert brings the window forward";
    shotWithAlert(QString::fromLatin1(road.shot));
    dismissAlert();
    EXPECT_FALSE(alertBox());
    EXPECT_FALSE(alerts->current());

    // The detail keeps it: the same sentence under the folder.
    VolumeDetailHeader* header = detailHeader();
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return header->partialSaveRow()->isVisible(); }, 2000));
    EXPECT_EQ(header->partialSaveNote()->text(), QString::fromStdString(expected->message));
    test::grabToScreenshot(*window, QStringLiteral("unmountOutcomeAlert"),
                           QStringLiteral("detail-") + QString::fromLatin1(road.shot));
  }

  // A mount ends it.
  auto* screen = qobject_cast<VolumeDetailScreen*>(window->content()->detailPane());
  // Guards the wait below, which dereferences detailHeader() and would crash if the pane were not
  // a detail screen.
  ASSERT_NE(screen, nullptr);
  // Mounts through the controller instead of setMounted, so the request travels through the use
  // cases to EndingOperations::mount.
  window->controller()->mount(logs);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !detailHeader()->partialSaveRow()->isVisible(); }, 2000));
  EXPECT_TRUE(runtimeStore->runtime(logs.id()).mountState.isMounted());
}

// Two volumes partly saved one after the other, from the tray while the window is busy with the
// first alert: the second waits and gets a box of its own once the first is closed; a whole save
// brings none.
TEST_F(UnmountOutcomeAlertTest, AlertsComeOneAtATimeInTheOrderTheEjectsEnded) {
  logs.options.syncEnabled = true;
  cache.options.syncEnabled = true;
  Volume work{Uuid::random(), {512, SizeUnit::MB}, "/srv/work", "Work"};
  work.options.syncEnabled = true;
  build({logs, cache, work});
  ASSERT_TRUE(show());
  operationsDouble->endings[logs.id()] = partial({{}, {}, {"app.log"}}, false);
  operationsDouble->endings[cache.id()] = partial({}, true);
  for (const Volume* volume : {&logs, &cache, &work}) setMounted(*volume);

  // Work, which has no planted ending and so saves whole, is ejected between the two partial
  // saves. That shows a clean unmount takes no place in the queue.
  for (const Volume* volume : {&logs, &work, &cache}) window->controller()->guardedUnmount(*volume);
  ASSERT_TRUE(waitForAlert());
  EXPECT_EQ(alertBox()->text(),
            QStringLiteral("Unmounted \"Logs\" (partial save: 1 file grew while it was saved: app.log)"));
  // The shown alert is not counted as waiting, so of two partial saves one remains: Cache.
  ASSERT_EQ(alerts->waiting().size(), 1U);
  QMessageBox* first = alertBox();
  dismissAlert();
  ASSERT_TRUE(waitForAlert());
  EXPECT_NE(alertBox(), first) << "a box of its own";
  EXPECT_EQ(alertBox()->text(), QStringLiteral("Unmounted \"Cache\" (partial save)"));
  dismissAlert();
  settle();
  EXPECT_EQ(presenter().shownSurface(), std::nullopt);
  // Work did unmount, and cleanly: its missing alert is not just an eject that never ran.
  EXPECT_EQ(runtimeStore->runtime(work.id()).lastUnmountOutcome, UnmountOutcome::clean);
}

}  // namespace
}  // namespace tolvane::app
