/*
 * Checks the sidebar of a real main window: its rows and placeholders, buttons, keyboard actions,
 * context menu, reordering by drag, and folders dropped in from outside. A test calls build() to
 * fill the store and make the window, sets the runtime states it needs, and then shows the window.
 * User input goes in as real mouse, key and drag events or as an emitted signal, and its effects
 * are read from the store, the selection, the pending requests and the error reports. Volume
 * actions end in shared logs instead of mounting or deleting anything. Many effects arrive on a
 * later turn, so events are processed before such a check.
 */
#include "app/state/ModalQueue.h"
#include "app/support/Grab.h"
#include "app/support/MainWindowHarness.h"
#include "app/support/RecordingUiPorts.h"
#include "app/ui/ElidedLabel.h"
#include "app/ui/HoverButton.h"
#include "app/ui/MainContentView.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowModalPresenter.h"
#include "app/ui/SidebarList.h"
#include "app/ui/SidebarRow.h"
#include "app/ui/VolumeListModel.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane::app {
namespace {

using Volumes = std::vector<Volume>;

// Both parameters are taken by value, so the coroutine frame owns the log pointer and the volume
// however late its body runs. References could dangle once the caller has returned.
async::Task<void> recordInto(std::shared_ptr<Volumes> log, Volume volume) {
  log->push_back(std::move(volume));
  co_return;
}

// Keeps the order of the volumes, so a single comparison covers both which volumes are there and
// how they are sorted.
std::vector<Uuid> idsOf(const Volumes& volumes) {
  std::vector<Uuid> ids;
  for (const Volume& volume : volumes) ids.push_back(volume.id());
  return ids;
}

// The main window over a store, with the row actions recorded instead of run.
class SidebarTest : public test::MainWindowHarness {
 protected:
  // The volumes are ignored when a repository is given, as the content then comes from its load.
  // The context is changed before the window is made from it, so the replaced actions, opener and
  // mount probe are in place from the start.
  void build(Volumes volumes, std::shared_ptr<frontend::VolumeRepository> repo = nullptr) {
    if (repo) {
      load(std::move(repo));
    } else {
      load(std::move(volumes));
    }
    const auto context = baseContext();
    // These windows run without stored defaults.
    context->defaults = nullptr;
    // The action's name picks the log. A name not listed here goes to a throwaway log, so it shows
    // up in none of the four that the tests read.
    context->volumeActions = std::make_shared<test::ScriptedVolumeActions>(
        [logs = std::map<std::string, std::shared_ptr<Volumes>>{{"mount", mounted},
                                                                {"unmount", unmounted},
                                                                {"deleteAndKeepData", deletedKeeping},
                                                                {"deleteFolder", deletedWithFolder}}](std::string what,
                                                                                                      Volume volume) {
          const auto log = logs.find(what);
          return recordInto(log == logs.end() ? std::make_shared<Volumes>() : log->second, std::move(volume));
        });
    context->urlOpener = opener;
    // The test's folders lie on whatever holds the temp dir; "/" stands for a mount point.
    context->dropProbes.isMountPoint = [](const std::string& path) { return path == "/"; };
    window = std::make_unique<MainWindow>(context);
    // A fixed size leaves free space below the few rows, which the drop tests and the pixel check
    // of the tint aim at.
    window->resize(900, 560);
  }

  // The default of -1 leaves the capacity untouched and marked as not computed, and the row then
  // shows "----". A value of 0 would count as a real measurement.
  void setState(const Volume& volume, MountState state, std::int64_t usedBytes = -1) {
    runtimeStore->update(volume.id(), [&](VolumeRuntime& runtime) {
      runtime.mountState = state;
      if (usedBytes >= 0) {
        runtime.capacityUsedBytes = usedBytes;
        runtime.isCapacityUsedBytesComputed = true;
      }
    });
  }

  // Runs the tasks the controller started.
  static void settle() {
    // One turn may not be enough: a task resumed in one turn can post its next step for the
    // following one.
    for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
  }

  [[nodiscard]] SidebarList& list() const { return *window->content()->sidebar(); }
  // Looks the row up anew on each call. Row widgets are rebuilt when the list is reordered, so a
  // reference should not be kept across such a change.
  [[nodiscard]] SidebarRow& row(const Volume& volume) const {
    SidebarRow* row = list().rowOf(volume.id());
    EXPECT_NE(row, nullptr);
    return *row;
  }
  // Counts list positions, placeholders included, and returns viewport coordinates, which are what
  // the drag events and the menu request below expect.
  [[nodiscard]] QPoint centreOf(int index) const { return list().visualRect(list().model()->index(index, 0)).center(); }

  // Sends a drag event to the list's viewport as the window system would; returns it for the answer.
  template <class Event>
  std::unique_ptr<Event> drag(const QPoint& at, const QMimeData& data) {
    // Both copying and moving are offered, so the action found on the event afterwards is the
    // list's own choice: a move for a row, a copy for a folder.
    auto event = std::make_unique<Event>(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list().viewport(), event.get());
    return event;
  }
  // Delivers the drop alone, so a test can check the answers to entering and moving before it lets
  // go.
  std::unique_ptr<QDropEvent> drop(const QPoint& at, const QMimeData& data) {
    auto event = std::make_unique<QDropEvent>(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                                              Qt::NoModifier);
    QApplication::sendEvent(list().viewport(), event.get());
    return event;
  }
  // A whole drag as the window system delivers it: entering, moving, dropping at one place.
  std::unique_ptr<QDropEvent> dragAndDrop(const QPoint& at, const QMimeData& data) {
    (void)drag<QDragEnterEvent>(at, data);
    (void)drag<QDragMoveEvent>(at, data);
    return drop(at, data);
  }
  // Ends a drag without a drop; the list has to clear its tint and its insertion line on this
  // event alone.
  void leave() {
    QDragLeaveEvent event;
    QApplication::sendEvent(list().viewport(), &event);
  }

  Volume work{Uuid::random(), {512, SizeUnit::MB}, "/srv/work", "Work"};
  Volume cache{Uuid::random(), {2, SizeUnit::GB}, "/srv/cache", "Cache"};
  Volume builds{Uuid::random(), {4, SizeUnit::GB}, "/srv/builds", "Builds"};
  Volume media{Uuid::random(), {1, SizeUnit::GB}, "/srv/media", "Media"};
  Volume scratch{Uuid::random(), {64, SizeUnit::MB}, "/srv/scratch", "Scratch"};
  std::shared_ptr<test::RecordingUrlOpener> opener = std::make_shared<test::RecordingUrlOpener>();
  // The logs are shared with the closure that build() installs, so what the window's tasks append
  // can be read here, and a late task still has a valid log.
  std::shared_ptr<Volumes> mounted = std::make_shared<Volumes>();
  std::shared_ptr<Volumes> unmounted = std::make_shared<Volumes>();
  std::shared_ptr<Volumes> deletedKeeping = std::make_shared<Volumes>();
  std::shared_ptr<Volumes> deletedWithFolder = std::make_shared<Volumes>();
};

TEST_F(SidebarTest, AMixedListShowsEachStateAndAPlaceholder) {
  build({work, cache, builds, media, scratch});
  // 100 * 1,048,576 bytes is 100 MB, which the row shows against the volume's size as "100 MB /
  // 512 MB".
  setState(work, MountState::mounted(), 100 * 1'048'576);
  setState(cache, MountState::mountingFromDisk(42));
  setState(builds, MountState::unmountingToDisk(60));
  // -1 stands for an unknown percentage and gives an indeterminate bar, unlike the 42 and 60
  // above.
  setState(media, MountState::syncing(-1));
  const InFlightCreation creating{Uuid::random(), "Incoming"};
  operations->inFlightCreations.set({creating});
  ASSERT_TRUE(show());

  struct Expected {
    const Volume* volume;
    const char* state;
    const char* button;  // empty: none
    bool progress;
  };
  // A resting volume has a button and its capacity text; while content moves, the progress line
  // takes the place of both. The loop checks that the two forms exclude each other.
  const std::vector<Expected> rows{{&work, "mounted", "sidebar-row-eject-", false},
                                   {&cache, "mountingFromDisk", "", true},
                                   {&builds, "unmountingToDisk", "", true},
                                   {&media, "syncing", "", true},
                                   {&scratch, "unmounted", "sidebar-row-mount-", false}};
  for (const Expected& expected : rows) {
    SCOPED_TRACE(expected.state);
    const QString id = QString::fromStdString(expected.volume->id().string());
    SidebarRow& shown = row(*expected.volume);
    EXPECT_EQ(shown.nameLabel()->objectName(), QStringLiteral("sidebar-row-name-") + id);
    const auto* state = window->findChild<QLabel*>(QStringLiteral("sidebar-row-") + id + QStringLiteral("-state"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->accessibleName(), QString::fromLatin1(expected.state));
    // The state label takes no room in the row: it carries the state as an accessible name, which
    // is also where the test reads it.
    EXPECT_EQ(state->size(), QSize(0, 0));
    if (*expected.button) {
      ASSERT_NE(shown.button(), nullptr);
      EXPECT_EQ(shown.button()->objectName(), QString::fromLatin1(expected.button) + id);
      EXPECT_TRUE(shown.button()->isVisible());
    } else {
      EXPECT_EQ(shown.button(), nullptr);
    }
    EXPECT_EQ(shown.progressLine()->isVisible(), expected.progress);
    EXPECT_EQ(shown.statusLabel()->isVisible(), !expected.progress);
  }
  EXPECT_EQ(row(work).statusLabel()->text(), QStringLiteral("100 MB / 512 MB"));
  // No used bytes were set for this volume, so dashes stand in for the amount while its size is
  // still shown.
  EXPECT_EQ(row(scratch).statusLabel()->text(), QStringLiteral("---- / 64 MB"));
  EXPECT_EQ(row(cache).progressLine()->value(), 42);
  EXPECT_TRUE(row(media).progressLine()->isIndeterminate());
  SidebarInFlightRow* placeholder = list().placeholderOf(creating.id);
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->objectName(),
            QStringLiteral("sidebar-inflight-row-") + QString::fromStdString(creating.id.string()));
  EXPECT_EQ(placeholder->captionLabel()->text(), QStringLiteral("Loading from disk\u2026"));
  // The placeholder can be neither selected nor dragged, and has no menu.
  const QModelIndex placeholderIndex = list().model()->index(5, 0);
  // The five volumes take indexes 0 to 4, so the placeholder follows them at index 5.
  EXPECT_FALSE(list().model()->flags(placeholderIndex) & Qt::ItemIsSelectable);
  EXPECT_FALSE(list().model()->flags(placeholderIndex) & Qt::ItemIsDragEnabled);
  // Null data leaves a drag nothing to carry, so the placeholder cannot be moved even by code that
  // ignores the flags.
  EXPECT_EQ(list().model()->mimeData({placeholderIndex}), nullptr);
  Q_EMIT list().customContextMenuRequested(centreOf(5));
  EXPECT_EQ(list().openMenu(), nullptr);
  test::grabToScreenshot(*window->content()->sidebarColumn(), QStringLiteral("sidebar"), QStringLiteral("mixed-list"));

  // The selected row of the focused list is drawn emphasized.
  selection->select(work.id());
  list().setFocus();
  QApplication::processEvents();
  EXPECT_TRUE(window->content()->focusState().isFocused.get());
  EXPECT_TRUE(row(work).presentation().emphasized);
  EXPECT_FALSE(row(cache).presentation().emphasized);
  test::grabToScreenshot(*window->content()->sidebarColumn(), QStringLiteral("sidebar"),
                         QStringLiteral("mixed-list-selected"));

  // A percentage past 100 fills the bar; the rows follow the runtime store.
  setState(cache, MountState::mountingFromDisk(150));
  // 150 is clamped to 100 and the bar stays determinate, so an excessive percentage is not treated
  // like the unknown -1.
  EXPECT_EQ(row(cache).progressLine()->value(), 100);
  EXPECT_FALSE(row(cache).progressLine()->isIndeterminate());
  setState(cache, MountState::mounted());
  EXPECT_FALSE(row(cache).progressLine()->isVisible());
  ASSERT_NE(row(cache).button(), nullptr);
  EXPECT_TRUE(row(cache).button()->objectName().startsWith(QStringLiteral("sidebar-row-eject-")));
}

TEST_F(SidebarTest, APlaceholderGoesOnceItsVolumeIsStored) {
  build({work});
  // The creation uses the id of a volume that is not in the store yet. That shared id is how the
  // list later sees that the volume has arrived.
  const InFlightCreation creating{cache.id(), "Cache"};
  operations->inFlightCreations.set({creating});
  ASSERT_TRUE(show());
  ASSERT_NE(list().placeholderOf(cache.id()), nullptr);
  EXPECT_EQ(list().model()->rowCount(), 2);

  store->add(cache);
  QApplication::processEvents();
  EXPECT_EQ(list().placeholderOf(cache.id()), nullptr);
  EXPECT_NE(list().rowOf(cache.id()), nullptr);
  // Still two rows: the stored volume replaces the placeholder although its creation is still
  // listed. Otherwise the same volume would show twice until the creation ends, and ending it
  // would change the count.
  EXPECT_EQ(list().model()->rowCount(), 2);
  operations->inFlightCreations.set({});
  EXPECT_EQ(list().model()->rowCount(), 2);
}

TEST_F(SidebarTest, TheDeleteButtonNeedsASelectedVolumeAndTheCreateButtonAsksForTheSheet) {
  build({work, cache});
  ASSERT_TRUE(show());
  QAbstractButton* remove = window->content()->deleteButton();
  QAbstractButton* create = window->content()->newButton();
  EXPECT_EQ(remove->objectName(), QStringLiteral("sidebar-delete-button"));
  EXPECT_EQ(create->objectName(), QStringLiteral("sidebar-new-button"));
  EXPECT_EQ(remove->toolTip(), QStringLiteral("Delete Tolvane (Ctrl+Backspace)"));
  EXPECT_EQ(create->toolTip(), QStringLiteral("New Tolvane (Ctrl+N)"));
  EXPECT_FALSE(remove->isEnabled());

  selection->select(cache.id());
  EXPECT_TRUE(remove->isEnabled());
  remove->click();
  // The click raises the confirmation and nothing more at this point; the volume is still in the
  // store for the steps below.
  EXPECT_TRUE(window->controller()->showingDeleteSaveToDiskConfirm.get());

  // A selection whose volume is not in the store.
  selection->select(Uuid::random());
  // Having a selected id is not enough: the button looks for that id among the stored volumes,
  // which is also why removing the selected volume disables it further down.
  EXPECT_FALSE(remove->isEnabled());
  selection->select(work.id());
  EXPECT_TRUE(remove->isEnabled());
  store->remove(work.id());
  QApplication::processEvents();
  EXPECT_FALSE(remove->isEnabled());

  create->click();
  ASSERT_TRUE(operations->pendingNewDiskRequest.get());
  EXPECT_EQ(operations->pendingNewDiskRequest.get()->source, PendingNewDiskRequest::Source::toolbarButton);
}

TEST_F(SidebarTest, DraggingARowReordersTheStoreAndSavesItToTheRepository) {
  test::TempDir folder{"sidebar-reorder"};
  // The repository is filled before the window opens it, so the order checked first has come
  // through a real load.
  SQLite3VolumeRepository::inDirectory(folder.path()).save({work, cache, builds});
  build({}, frontend::openRepository(folder.path()));
  ASSERT_TRUE(show());
  ASSERT_EQ(idsOf(store->volumes()), (std::vector<Uuid>{work.id(), cache.id(), builds.id()}));

  // "Work" onto the lower half of "Builds": it goes last.
  std::unique_ptr<QMimeData> rows(list().model()->mimeData({list().model()->index(0, 0)}));
  // mimeData() hands its result over to the caller, hence the unique_ptr; the events merely point
  // at the data, so it must outlive them.
  ASSERT_NE(rows, nullptr);
  // Row data carries no URLs. Folders dragged in from outside do, and that keeps the two kinds of
  // drag apart.
  EXPECT_FALSE(rows->hasUrls());
  const QRect target = list().visualRect(list().model()->index(2, 0));
  // Two pixels above the bottom edge is in the lower half, so the row goes after "Builds". From
  // work, cache, builds that gives cache, builds, work.
  const QPoint lower(target.center().x(), target.bottom() - 2);
  EXPECT_TRUE(drag<QDragEnterEvent>(lower, *rows)->isAccepted());
  auto moving = drag<QDragMoveEvent>(lower, *rows);
  EXPECT_TRUE(moving->isAccepted());
  EXPECT_EQ(moving->dropAction(), Qt::MoveAction);
  // A row drag leaves the folder state alone, so no tint appears while rows are being sorted.
  EXPECT_EQ(list().dropState().get(), FolderDropState::none);
  auto dropped = drop(lower, *rows);
  EXPECT_TRUE(dropped->isAccepted());
  QApplication::processEvents();

  const std::vector<Uuid> moved{cache.id(), builds.id(), work.id()};
  EXPECT_EQ(idsOf(store->volumes()), moved);
  // A second repository object reads the same directory, which shows that the order was written
  // out and not just changed in memory.
  EXPECT_EQ(idsOf(SQLite3VolumeRepository::inDirectory(folder.path()).load()), moved);
  // The rows were rebuilt in the new order.
  EXPECT_EQ(list().indexAt(centreOf(2)), list().model()->index(2, 0));
  // The widget has to follow its volume: the row found by id must be the one the list shows at the
  // new position.
  EXPECT_EQ(list().rowOf(work.id()), list().indexWidget(list().model()->index(2, 0)));

  // Back onto the upper half of the first row.
  std::unique_ptr<QMimeData> last(list().model()->mimeData({list().model()->index(2, 0)}));
  const QRect first = list().visualRect(list().model()->index(0, 0));
  (void)dragAndDrop(QPoint(first.center().x(), first.top() + 2), *last);
  // Two pixels below the top edge of the first row means before it, so "Work" returns from last to
  // first and the original order is stored again.
  QApplication::processEvents();
  EXPECT_EQ(idsOf(SQLite3VolumeRepository::inDirectory(folder.path()).load()),
            (std::vector<Uuid>{work.id(), cache.id(), builds.id()}));
}

// While a row is dragged, a line in the gap shows where it will land: above the row under the
// pointer's upper half, below its lower half, after the last volume over the empty list. It goes
// when the drag leaves or drops, and a folder dragged in shows none.
TEST_F(SidebarTest, ADraggedRowShowsTheLineWhereItWillLand) {
  build({work, cache, builds});
  ASSERT_TRUE(show());
  // The line exists from the start as a hidden child of the viewport, so one pointer serves for
  // the whole test.
  auto* line = list().viewport()->findChild<QWidget*>(QStringLiteral("sidebar-drop-line"));
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->isVisible());
  std::unique_ptr<QMimeData> rows(list().model()->mimeData({list().model()->index(0, 0)}));
  const auto rowRect = [this](int row) { return list().visualRect(list().model()->index(row, 0)); };
  struct Case {
    const char* where;
    QPoint at;
    int gapY;  // the boundary between two rows the line marks
  };
  // QRect::bottom() is the last pixel inside the rectangle, so bottom() + 1 is the boundary below
  // the row. The second and third cases reach the same gap from either side, and both must mark
  // the top of the second row.
  const Case cases[] = {
      {"lower half of the last row", {rowRect(2).center().x(), rowRect(2).bottom() - 2}, rowRect(2).bottom() + 1},
      {"upper half of the second row", {rowRect(1).center().x(), rowRect(1).top() + 2}, rowRect(1).top()},
      {"lower half of the first row", {rowRect(0).center().x(), rowRect(0).bottom() - 2}, rowRect(1).top()},
      {"the empty list below the rows", {rowRect(2).center().x(), rowRect(2).bottom() + 40}, rowRect(2).bottom() + 1},
  };
  (void)drag<QDragEnterEvent>(cases[0].at, *rows);
  for (const Case& item : cases) {
    SCOPED_TRACE(item.where);
    EXPECT_TRUE(drag<QDragMoveEvent>(item.at, *rows)->isAccepted());
    EXPECT_TRUE(line->isVisible());
    // The tolerance of two pixels allows for the line's own thickness and rounding around the gap.
    EXPECT_NEAR(line->geometry().center().y(), item.gapY, 2);
    EXPECT_GE(line->width(), list().viewport()->width() / 2);
  }
  (void)drag<QDragMoveEvent>(cases[1].at, *rows);
  test::grabToScreenshot(*window, QStringLiteral("sidebar"), QStringLiteral("drag-insertion-line"));
  leave();
  EXPECT_FALSE(line->isVisible()) << "the drag left";

  (void)dragAndDrop(cases[1].at, *rows);
  EXPECT_FALSE(line->isVisible()) << "dropped";
  QApplication::processEvents();
  // The drop aims at the gap between rows 0 and 1. Once row 0 is taken out, that gap is position 0
  // again, so nothing moves; counting the removed row would put it one place too far down.
  EXPECT_EQ(idsOf(store->volumes()), (std::vector<Uuid>{work.id(), cache.id(), builds.id()}))
      << "the first row dropped above the second stays where it was";

  // A real folder is used, so the missing line is due to the kind of drag and not to a path that
  // does not exist.
  test::TempDir dropped{"sidebar-drop-line"};
  QMimeData folder;
  folder.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.path().string()))});
  (void)drag<QDragEnterEvent>(cases[0].at, folder);
  (void)drag<QDragMoveEvent>(cases[0].at, folder);
  EXPECT_FALSE(line->isVisible()) << "a folder makes a new volume: it lands nowhere in the list";
  leave();
}

TEST_F(SidebarTest, ARowsButtonsActOnThatRowsVolumeNotTheSelectedOne) {
  build({work, cache, scratch});
  setState(work, MountState::mounted());
  ASSERT_TRUE(show());
  // The selection is put on a third volume, so an action that wrongly used the selection would
  // record "Cache" and be noticed.
  selection->select(cache.id());
  QApplication::processEvents();

  ASSERT_NE(row(work).button(), nullptr);
  QTest::mouseClick(row(work).button(), Qt::LeftButton);
  settle();
  ASSERT_EQ(unmounted->size(), 1u);
  EXPECT_EQ(unmounted->front().id(), work.id());

  // This volume has no runtime state set, so it counts as unmounted and its button mounts.
  QTest::mouseClick(row(scratch).button(), Qt::LeftButton);
  settle();
  ASSERT_EQ(mounted->size(), 1u);
  EXPECT_EQ(mounted->front().id(), scratch.id());
  // Neither button press has moved the selection: the button takes the click before the list can
  // treat it as choosing a row.
  EXPECT_EQ(selection->selectedID.get(), cache.id());

  // A click beside the button selects the row.
  QTest::mouseClick(row(scratch).nameLabel(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
  QApplication::processEvents();
  EXPECT_EQ(selection->selectedID.get(), scratch.id());
}

// Without a mouse: the arrow keys select a row, Ctrl+M mounts the selected volume and Ctrl+E
// unmounts it (the File menu's "Mount Tolvane" and "Unmount Tolvane"), each only where the row's
// own button would; while content moves neither acts.
TEST_F(SidebarTest, TheSelectedVolumeMountsAndUnmountsFromTheKeyboard) {
  build({work, cache});
  setState(cache, MountState::mounted());
  // Shortcuts reach a window only while it is active, so this test requires activation where the
  // others just show the window.
  ASSERT_TRUE(show(Activation::required));
  QAction* mount = window->content()->mountSelectedAction();
  QAction* unmount = window->content()->unmountSelectedAction();
  EXPECT_FALSE(mount->isEnabled()) << "nothing selected";
  EXPECT_FALSE(unmount->isEnabled());

  list().setFocus(Qt::TabFocusReason);
  selection->select(work.id());
  QApplication::processEvents();
  EXPECT_TRUE(mount->isEnabled());
  EXPECT_FALSE(unmount->isEnabled());
  // Both keys are sent with an unmounted volume selected. Ctrl+E must do nothing, and Ctrl+M must
  // give exactly one mount.
  QTest::keyClick(&list(), Qt::Key_E, Qt::ControlModifier);
  QTest::keyClick(&list(), Qt::Key_M, Qt::ControlModifier);
  settle();
  EXPECT_TRUE(unmounted->empty()) << "an unmounted volume is not unmounted";
  ASSERT_EQ(mounted->size(), 1u);
  EXPECT_EQ(mounted->front().id(), work.id());

  // The down arrow goes from the first row to the second. The recorded mount has not changed any
  // state, so the actions now switch because of the selection alone.
  QTest::keyClick(&list(), Qt::Key_Down);
  QApplication::processEvents();
  ASSERT_EQ(selection->selectedID.get(), cache.id()) << "the arrow key selects the next row";
  EXPECT_FALSE(mount->isEnabled());
  EXPECT_TRUE(unmount->isEnabled());
  QTest::keyClick(&list(), Qt::Key_E, Qt::ControlModifier);
  settle();
  ASSERT_EQ(unmounted->size(), 1u);
  EXPECT_EQ(unmounted->front().id(), cache.id());

  // Saving: the row has no button, and the keys do nothing.
  setState(cache, MountState::syncing(30));
  QApplication::processEvents();
  EXPECT_FALSE(mount->isEnabled());
  EXPECT_FALSE(unmount->isEnabled());
  QTest::keyClick(&list(), Qt::Key_E, Qt::ControlModifier);
  QTest::keyClick(&list(), Qt::Key_M, Qt::ControlModifier);
  settle();
  // Both logs still hold the single entry from the earlier steps, so neither key acted during the
  // save.
  EXPECT_EQ(unmounted->size(), 1u);
  EXPECT_EQ(mounted->size(), 1u);
}

TEST_F(SidebarTest, TheContextMenuFollowsTheStateAndItsDeleteFolderOnlyAsksForTheDialog) {
  build({work, cache});
  setState(work, MountState::mounted());
  setState(cache, MountState::syncing(10));
  ASSERT_TRUE(show());

  auto texts = [](QMenu& menu) {
    QStringList shown;
    // iconText() returns the action's text without the markers for keyboard access, so the strings
    // compare as the user reads them.
    for (QAction* action : menu.actions()) shown.push_back(action->iconText());
    return shown;
  };
  std::unique_ptr<QMenu> syncing(list().makeContextMenu(cache, nullptr));
  // A volume being saved is treated like a mounted one here: its second item is the unmount, and
  // it turns into the mount once the state is unmounted.
  EXPECT_EQ(texts(*syncing), (QStringList{"Open in File Manager", "Unmount Tolvane", "Delete Tolvane & keep folder",
                                          "Delete Tolvane & delete folder"}));
  setState(cache, MountState::unmounted());
  std::unique_ptr<QMenu> resting(list().makeContextMenu(cache, nullptr));
  EXPECT_EQ(texts(*resting).value(1), QStringLiteral("Mount Tolvane"));

  // A right click on the first row opens its menu.
  Q_EMIT list().customContextMenuRequested(centreOf(0));
  QMenu* menu = list().openMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  test::grabToScreenshot(*menu, QStringLiteral("sidebar"), QStringLiteral("context-menu"));

  // trigger() runs an action without closing its menu, so the same menu can be used for the next
  // item.
  menu->findChild<QAction*>(QStringLiteral("sidebar-menu-open"))->trigger();
  ASSERT_EQ(opener->opened.size(), 1u);
  EXPECT_EQ(opener->opened.front(), QUrl(QStringLiteral("file:///srv/work")));

  // "Delete folder" only asks: the main window's delete dialog comes up for this row's volume.
  menu->findChild<QAction*>(QStringLiteral("sidebar-menu-delete-folder"))->trigger();
  settle();
  // The dialog comes up through the presenter's queue some turns later, so the test polls for up
  // to two seconds instead of expecting it at once.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return window->modalPresenter()->shownSurface() == std::optional<ModalSurface>(ModalSurface::deleteDialog);
      },
      2000));
  EXPECT_EQ(window->controller()->deleteTarget.get(), std::optional<Uuid>(work.id()));
  // Asking must not touch anything: no log has an entry and both volumes are still stored, before
  // as well as after Escape cancels the dialog.
  EXPECT_TRUE(deletedWithFolder->empty());
  EXPECT_TRUE(deletedKeeping->empty());
  EXPECT_TRUE(unmounted->empty());
  EXPECT_EQ(store->volumes().size(), 2u);
  QTest::keyClick(window->modalPresenter()->shownDialog(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(deletedWithFolder->empty());

  // The dialog closed the menu: open it again for the remaining items.
  Q_EMIT list().customContextMenuRequested(centreOf(0));
  menu = list().openMenu();
  ASSERT_NE(menu, nullptr);
  // Two items are triggered on one open menu, and both act on the volume of the row that was
  // clicked, although nothing was selected.
  menu->findChild<QAction*>(QStringLiteral("sidebar-menu-unmount"))->trigger();
  menu->findChild<QAction*>(QStringLiteral("sidebar-menu-delete-keep-folder"))->trigger();
  settle();
  ASSERT_EQ(unmounted->size(), 1u);
  EXPECT_EQ(unmounted->front().id(), work.id());
  ASSERT_EQ(deletedKeeping->size(), 1u);
  EXPECT_EQ(deletedKeeping->front().id(), work.id());
  // Triggering left the menu open, so it is closed here before the window is torn down.
  menu->close();
}

// Adds a real folder and a real file on disk, as the drop check has to tell a directory from a
// file by looking at the path.
class SidebarDropTest : public SidebarTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder.path() / "Projects");
    std::ofstream(folder.path() / "notes.txt") << "notes";
  }
  [[nodiscard]] QString at(const char* name) const { return QString::fromStdString((folder.path() / name).string()); }
  // Builds what a file manager would offer: a list of local file URLs in the given order, which
  // matters because the first one decides.
  static std::unique_ptr<QMimeData> files(const QStringList& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& path : paths) urls.push_back(QUrl::fromLocalFile(path));
    data->setUrls(urls);
    return data;
  }

  test::TempDir folder{"sidebar-drop"};
};

TEST_F(SidebarDropTest, AValidFolderIsTakenAsACopyAndBecomesANewVolumeRequest) {
  build({work});
  ASSERT_TRUE(show());
  // The trailing slash is added on purpose: the request further down must carry the path without
  // it.
  const auto data = files({at("Projects") + QStringLiteral("/")});
  const QPoint over = centreOf(0);
  auto entered = drag<QDragEnterEvent>(over, *data);
  EXPECT_TRUE(entered->isAccepted());
  // A folder is taken as a copy although a move was offered too, which tells the source that its
  // folder stays where it is.
  EXPECT_EQ(entered->dropAction(), Qt::CopyAction);
  EXPECT_EQ(list().dropState().get(), FolderDropState::valid);
  EXPECT_FALSE(list().dropTint()->isVisible());
  EXPECT_TRUE(drag<QDragMoveEvent>(over, *data)->isAccepted());

  auto dropped = drop(over, *data);
  EXPECT_TRUE(dropped->isAccepted());
  // The drop itself clears the state. The request is read after events have been processed, since
  // it may be set on a later turn.
  EXPECT_EQ(list().dropState().get(), FolderDropState::none);
  QApplication::processEvents();
  const auto request = operations->pendingNewDiskRequest.get();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->source, PendingNewDiskRequest::Source::drop);
  EXPECT_EQ(request->prefilledMountPath, at("Projects").toStdString());
  EXPECT_TRUE(errors->reports.empty());

  // The same folder again, after the first request was answered and again while it still stands:
  // each drop is a request of its own.
  operations->pendingNewDiskRequest.set(std::nullopt);
  (void)dragAndDrop(over, *data);
  QApplication::processEvents();
  ASSERT_TRUE(operations->pendingNewDiskRequest.get());
  // The id is kept because the path is the same every time: comparing ids is the one way to see
  // that a repeated drop made a new request.
  const Uuid second = operations->pendingNewDiskRequest.get()->id;
  EXPECT_NE(second, request->id);
  (void)dragAndDrop(over, *data);
  QApplication::processEvents();
  EXPECT_NE(operations->pendingNewDiskRequest.get()->id, second);
}

TEST_F(SidebarDropTest, AFileTintsTheListAndIsRefusedUntilTheDragLeaves) {
  build({work, cache});
  ASSERT_TRUE(show());
  const auto data = files({at("notes.txt")});
  auto entered = drag<QDragEnterEvent>(centreOf(0), *data);
  // Still a drag over the list, so it hears the moves and the leaving; nothing can be dropped.
  EXPECT_TRUE(entered->isAccepted());
  EXPECT_EQ(entered->dropAction(), Qt::IgnoreAction);
  EXPECT_EQ(list().dropState().get(), FolderDropState::invalid);
  EXPECT_TRUE(list().dropTint()->isVisible());
  // The tint covers the whole viewport, so it has to let the pointer through; otherwise it would
  // keep clicks and drags from the list below it.
  EXPECT_TRUE(list().dropTint()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(list().dropTint()->geometry(), list().viewport()->rect());
  // Entering was accepted so that the list keeps hearing the drag, but each move is refused, which
  // is what tells the source that a drop would fail here.
  EXPECT_FALSE(drag<QDragMoveEvent>(centreOf(1), *data)->isAccepted());
  QApplication::processEvents();
  const QString shot = test::grabToScreenshot(*window->content()->sidebarColumn(), QStringLiteral("sidebar"),
                                              QStringLiteral("invalid-drop-tint"));
  // Below the rows the list shows its background through the tint: slightly red.
  const QImage image(shot);
  // The sample is taken at mid-width, 20 pixels above the bottom, well below the two rows. More
  // red than blue shows the tint without tying the test to an exact colour.
  const QColor sample = image.pixelColor(image.width() / 2, image.height() - 20);
  EXPECT_GT(sample.red(), sample.blue());

  // A non-file drag leaves the tint as it is and is not taken.
  QMimeData text;
  text.setText(QStringLiteral("hello"));
  EXPECT_FALSE(drag<QDragMoveEvent>(centreOf(1), text)->isAccepted());
  EXPECT_EQ(list().dropState().get(), FolderDropState::invalid);

  leave();
  EXPECT_EQ(list().dropState().get(), FolderDropState::none);
  EXPECT_FALSE(list().dropTint()->isVisible());
  // Should a drop arrive all the same, the folder is checked again: reported, no request.
  (void)drag<QDragEnterEvent>(centreOf(0), *data);
  (void)drop(centreOf(0), *data);
  QApplication::processEvents();
  EXPECT_FALSE(operations->pendingNewDiskRequest.get());
  ASSERT_EQ(errors->reports.size(), 1u);
  try {
    // The report holds an exception pointer, so rethrowing is how its type and fields can be read.
    // An exception of another type would pass the catch and fail the test.
    std::rethrow_exception(errors->reports.front().error);
  } catch (const SidebarDropError& error) {
    EXPECT_EQ(error.kind(), SidebarDropError::Case::notDirectory);
    EXPECT_EQ(error.path(), at("notes.txt").toStdString());
  }
}

TEST_F(SidebarDropTest, AMountPointIsRefusedAndOnlyTheFirstFolderCounts) {
  build({work});
  ASSERT_TRUE(show());
  // The mount point comes first and a good folder second. The whole drag is refused, so the list
  // does not search on for an entry it could take.
  const auto root = files({QStringLiteral("/"), at("Projects")});
  (void)drag<QDragEnterEvent>(centreOf(0), *root);
  EXPECT_EQ(list().dropState().get(), FolderDropState::invalid);
  EXPECT_FALSE(drag<QDragMoveEvent>(centreOf(0), *root)->isAccepted());
  (void)drop(centreOf(0), *root);
  QApplication::processEvents();
  EXPECT_FALSE(operations->pendingNewDiskRequest.get());
  ASSERT_EQ(errors->reports.size(), 1u);
  try {
    std::rethrow_exception(errors->reports.front().error);
  } catch (const SidebarDropError& error) {
    // The "/" is a mount point because the probe installed by build() says so; the real mounts of
    // the machine play no part.
    EXPECT_EQ(error.kind(), SidebarDropError::Case::alreadyMounted);
  }

  // A folder first and a mount point second: the folder decides.
  const auto both = files({at("Projects"), QStringLiteral("/")});
  (void)drag<QDragEnterEvent>(centreOf(0), *both);
  EXPECT_EQ(list().dropState().get(), FolderDropState::valid);
}

TEST_F(SidebarDropTest, AnEmptyListStillTakesFolders) {
  build({});
  ASSERT_TRUE(show());
  EXPECT_EQ(list().model()->rowCount(), 0);
  const auto* header = window->findChild<QLabel*>(QStringLiteral("sidebar-section-header"));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->text(), QStringLiteral("Volumes"));
  const auto data = files({at("Projects")});
  // There is no row to aim at, so the drag goes to the middle of the viewport, which has to take
  // drops over empty space.
  const QPoint middle = list().viewport()->rect().center();
  EXPECT_TRUE(drag<QDragEnterEvent>(middle, *data)->isAccepted());
  (void)dragAndDrop(middle, *data);
  QApplication::processEvents();
  EXPECT_TRUE(operations->pendingNewDiskRequest.get());
}

TEST_F(SidebarTest, NamesAreShownAsPlainText) {
  // The name holds both a tag and a lone ampersand, so it would come out changed if it were read
  // as rich text or as a label with a shortcut marker.
  Volume marked{Uuid::random(), {64, SizeUnit::MB}, "/srv/marked", "<b>x</b>&"};
  build({marked});
  operations->inFlightCreations.set({InFlightCreation{Uuid::random(), "<i>y</i>"}});
  ASSERT_TRUE(show());
  // Drawn as typed (the label paints plain strings), and the tooltip shows the markup as text.
  ElidedLabel* name = row(marked).nameLabel();
  EXPECT_EQ(name->text(), QStringLiteral("<b>x</b>&"));
  EXPECT_EQ(name->shownText(), QStringLiteral("<b>x</b>&"));
  // Qt shows a tooltip as rich text when it looks like markup. Converting it from plain text
  // escapes the tag, so the tooltip reads "<b>x</b>&" instead of a bold x.
  EXPECT_EQ(name->toolTip(), Qt::convertFromPlainText(QStringLiteral("<b>x</b>&"), Qt::WhiteSpaceNormal));
  const auto* placeholder = list().findChild<SidebarInFlightRow*>();
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->nameLabel()->shownText(), QStringLiteral("<i>y</i>"));
  test::grabToScreenshot(*window->content()->sidebarColumn(), QStringLiteral("sidebar"), QStringLiteral("plain-names"));
}

// A name wider than the column ends in "…" at the column's edge, never cut mid-letter, and the
// whole name is the row's tooltip; a short one is drawn whole.
TEST_F(SidebarTest, ALongNameIsElidedWithTheWholeNameAsTooltip) {
  const std::string longName = "Quarterly reports of the northern sales region 2024 (final drafts)";
  Volume wide{Uuid::random(), {64, SizeUnit::MB}, "/srv/reports", longName};
  Volume narrow{Uuid::random(), {64, SizeUnit::MB}, "/srv/work", std::string("Work")};
  build({wide, narrow});
  // The placeholder uses a label of its own, so the long name is given to it as well and its
  // ending is checked separately.
  operations->inFlightCreations.set({InFlightCreation{Uuid::random(), longName + " (copy)"}});
  setState(wide, MountState::mounted(), 10 * 1'048'576);
  ASSERT_TRUE(show());
  // The text is shortened to the label's final width, so the layout has to settle before the shown
  // text is read.
  settle();
  ElidedLabel* name = row(wide).nameLabel();
  // text() keeps the full name while shownText() is what is drawn, so the shortening loses nothing
  // that the tooltip or later code needs.
  EXPECT_EQ(name->text(), QString::fromStdString(longName));
  EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << name->shownText().toStdString();
  // Measures the shortened text in the label's own font; the ellipsis alone would not prove that
  // the rest fits without being cut.
  EXPECT_LE(name->fontMetrics().horizontalAdvance(name->shownText()), name->contentsRect().width());
  EXPECT_LE(name->geometry().right(), row(wide).width()) << "it stays inside its row";
  EXPECT_EQ(name->toolTip(), Qt::convertFromPlainText(QString::fromStdString(longName), Qt::WhiteSpaceNormal));
  EXPECT_EQ(row(narrow).nameLabel()->shownText(), QStringLiteral("Work"));
  const auto* placeholder = list().findChild<SidebarInFlightRow*>();
  ASSERT_NE(placeholder, nullptr);
  EXPECT_TRUE(placeholder->nameLabel()->shownText().endsWith(QChar(0x2026)));
  test::grabToScreenshot(*window->content()->sidebarColumn(), QStringLiteral("sidebar"), QStringLiteral("long-name"));
}

}  // namespace
}  // namespace tolvane::app
