// The main window hosting the real detail screen: the screen's edits reach the window's guard
// through the pane's signals, and its Apply stores through the window's controller.
// Before Qt: the runtime's signals have members named like Qt's keyword macros.
#include "app/state/VolumeDetailScreenModel.h"
#include "app/state/VolumeOptionsViewModel.h"
#include "app/support/ScratchPreferences.h"
#include "core/persistence/InMemoryVolumeRepository.h"
#include "support/TempDir.h"
#include "support/doubles/FakeSyncScheduler.h"
#include "support/doubles/RecordingErrorReporter.h"
#include "support/doubles/RecordingLifecycleReporter.h"

#include "app/support/FakeRemoteProvisioning.h"
#include "app/support/Grab.h"
#include "app/support/RecordingUiPorts.h"
#include "app/system/QtExecutor.h"
#include "app/ui/Confirmation.h"
#include "app/ui/MainContentView.h"
#include "app/ui/MainWindow.h"
#include "app/ui/UnsavedChangesSheet.h"
#include "app/ui/VolumeDetailFooter.h"
#include "app/ui/VolumeDetailScreen.h"

#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace tolvane::app {
namespace {

// Members are destroyed in reverse order, so the window, declared last, goes first, while the
// executor, the stores and the environment it works with still exist. Keep it last.
class MainWindowDetailScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters to the test: alpha is entry 0 of the store and the first row, beta is the
    // second.
    repository = std::make_shared<InMemoryVolumeRepository>(std::vector<Volume>{alpha, beta});
    store = std::make_shared<VolumeStore>(repository->load(), repository);
    environment.executor = &executor;
    environment.preferences = &preferences.get();
    environment.urlOpener = &opener;
    environment.confirmation = &boxes;
    environment.provisioning = provisioning;
    environment.physicalMemoryBytes = 16ULL * 1024 * 1024 * 1024;
    environment.localeName = "C";
    // Searches the store anew on each call, so after an Apply it gives the volume as stored, not
    // the fixture's alpha. An unknown id gives nullopt.
    environment.storedVolume = [this](const Uuid& id) -> std::optional<Volume> {
      for (const Volume& volume : store->volumes()) {
        if (volume.id() == id) return volume;
      }
      return std::nullopt;
    };

    MainWindowServices services;
    services.controller.executor = &executor;
    services.controller.store = store;
    services.controller.selection = selection;
    services.controller.operations = operations;
    services.controller.runtimeStore = runtimeStore;
    services.controller.scheduler = scheduler;
    services.controller.errorReporter = errors;
    services.controller.lifecycle = lifecycle;
    // Answers that there is no bookmark, whatever the path.
    services.controller.captureBookmark = [](const std::string&) { return std::optional<std::string>(); };
    services.runtimeStore = runtimeStore;
    services.defaults = defaults;
    // Runs when the window needs a pane and reads the fixture's environment at that moment, so the
    // environment must be filled by then and the fixture must outlive the window.
    services.detailPaneFactory = [this](VolumeDetailContext context, QWidget* parent) -> VolumeDetailPane* {
      return new VolumeDetailScreen(context.volume, context.existingNames, context.runtimeStore, context.useCases,
                                    context.onUpdate, environment, parent);
    };
    window = std::make_unique<MainWindow>(std::move(services));
    window->resize(1000, 800);
  }

  // Only exposure decides the result. Activation is asked for and waited on, but its outcome is
  // dropped, so a platform that does not activate windows still runs the test.
  bool show() {
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return false;
    QApplication::setActiveWindow(window.get());
    (void)QTest::qWaitForWindowActive(window.get());
    // The second turn is for work that the first one queued.
    QApplication::processEvents();
    QApplication::processEvents();
    return true;
  }

  // Looked up on each call instead of being kept, as the pane belongs to the window. The result is
  // null when there is no pane or it is of another type.
  [[nodiscard]] VolumeDetailScreen* screen() const {
    return qobject_cast<VolumeDetailScreen*>(window->content()->detailPane());
  }

  // Changes a copy of the draft and sets it back whole, so the edit goes through set() like one
  // made in the screen. The event turn then lets the news travel on to the window. A screen must
  // be showing.
  void rename(const std::string& name) {
    Volume draft = screen()->model().editor().draft.get();
    draft.customName = name;
    screen()->model().editor().draft.set(draft);
    QApplication::processEvents();
  }

  Volume alpha{Uuid::random(), {64, SizeUnit::MB}, "/srv/alpha", "Alpha"};
  Volume beta{Uuid::random(), {128, SizeUnit::MB}, "/srv/beta", "Beta"};
  QtExecutor executor;
  // Must stay above the defaults, whose initializer builds the path of its file from this folder.
  test::TempDir folder{"main-window-detail"};
  test::ScratchPreferences preferences;
  test::RecordingUrlOpener opener;
  MessageBoxConfirmation boxes;
  std::shared_ptr<test::FakeRemoteProvisioning> provisioning = std::make_shared<test::FakeRemoteProvisioning>();
  VolumeDetailEnvironment environment;
  std::shared_ptr<AppDefaults> defaults =
      std::make_shared<AppDefaults>(frontend::SharedPreferences(folder.path() / "preferences.json"));
  std::shared_ptr<InMemoryVolumeRepository> repository;
  std::shared_ptr<VolumeStore> store;
  std::shared_ptr<VolumeSelectionState> selection = std::make_shared<VolumeSelectionState>();
  std::shared_ptr<VolumeOngoingOperations> operations = std::make_shared<VolumeOngoingOperations>();
  std::shared_ptr<VolumeRuntimeStore> runtimeStore = std::make_shared<VolumeRuntimeStore>();
  std::shared_ptr<test::FakeSyncScheduler> scheduler = std::make_shared<test::FakeSyncScheduler>();
  std::shared_ptr<test::RecordingErrorReporter> errors = std::make_shared<test::RecordingErrorReporter>();
  std::shared_ptr<test::RecordingLifecycleReporter> lifecycle = std::make_shared<test::RecordingLifecycleReporter>();
  std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowDetailScreenTest, TheScreensEditsGuardTheSelectionAndItsApplyStoresThroughTheWindow) {
  // Selected before the show, so the pane is expected as soon as the window is up.
  selection->select(alpha.id());
  ASSERT_TRUE(show());
  ASSERT_NE(screen(), nullptr) << "the selected volume is shown by the real detail screen";
  EXPECT_FALSE(window->isWindowModified());
  test::grabToScreenshot(*window, QStringLiteral("main-window"), QStringLiteral("detail-screen"));

  rename("Renamed");
  EXPECT_TRUE(window->controller()->detailIsDirty.get()) << "the screen's dirty signal reached the window";
  EXPECT_TRUE(window->isWindowModified());

  // Another row while dirty: held back behind the unsaved-changes sheet.
  QListView& list = *window->content()->sidebarList();
  // Item views take mouse events on their viewport, and visualRect() answers in the viewport's
  // coordinates, so both belong together. Row 1 is beta.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                    list.visualRect(list.model()->index(1, 0)).center());
  QApplication::processEvents();
  // The click alone must not move the selection while the draft is unsaved.
  EXPECT_EQ(selection->selectedID.get(), alpha.id());
  UnsavedChangesSheet* sheet = window->content()->unsavedChangesSheet();
  ASSERT_NE(sheet, nullptr);
  // Escape leaves the sheet without giving up the draft; otherwise the Apply below would have no
  // new name to store.
  QTest::keyClick(sheet, Qt::Key_Escape);
  QApplication::processEvents();

  // The screen's own Apply stores through the window's controller and clears the mark.
  screen()->footer()->applyButton()->click();
  // The store may change only after the click has returned, so this polls up to 100 times for 10
  // ms, about a second. A timeout is reported by the check that follows.
  for (int i = 0; i < 100 && store->volumes()[0].customName != "Renamed"; ++i) QTest::qWait(10);
  EXPECT_EQ(store->volumes()[0].customName, "Renamed");
  // Waited for separately, since the mark may clear later than the store changes.
  for (int i = 0; i < 100 && window->isWindowModified(); ++i) QTest::qWait(10);
  EXPECT_FALSE(window->isWindowModified());
  EXPECT_TRUE(errors->reports.empty());
}

}  // namespace
}  // namespace tolvane::app
