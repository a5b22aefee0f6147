// The unmount sheet over the real unmount controller, as root: a real tmpfs held by a "sleep"
// child, found by the real lsof, quit through the sheet with a real SIGTERM.
#include "app/state/UnmountControllerSheetActions.h"
#include "app/state/UnmountVolumeController.h"
#include "app/support/Grab.h"
#include "app/support/UiTestSupport.h"
#include "app/system/QtExecutor.h"
#include "app/ui/UnmountVolumeSheet.h"
#include "async/Task.h"
#include "core/model/Volume.h"
#include "usecases/VolumeRuntimeStore.h"
#include "support/Holder.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test its own tmpfs and holds the window, sheet, controller and holder process that
// use it. The test body fills the pointers one by one, so TearDown has to cope with a test that
// stopped at any point.
class UnmountSheetOverARealVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/unmount-sheet-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    mount_ = root_ / "Work";
    fs::create_directory(mount_);
    ASSERT_EQ(::mount("tolvane", mount_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0700"), 0)
        << std::strerror(errno);
    // Set only once the mount has succeeded; a failed assertion above leaves it false, and
    // TearDown then skips the unmount.
    mounted_ = true;
  }

  // GoogleTest runs this even when SetUp skipped or failed, hence the checks on the controller,
  // the mount and the root path.
  void TearDown() override {
    // The sheet is constructed with the window, and a QWidget deletes its children, so the sheet
    // goes first to avoid a second delete through its unique_ptr.
    sheet_.reset();
    window_.reset();
    if (controller_) controller_->reset(false);
    // The holder goes before the unmount, because a process with files open on the volume makes a
    // plain umount2 fail with EBUSY.
    holder_.reset();
    QTest::qWait(0);
    // If the plain unmount fails, the lazy one takes the mount out of the tree, so that remove_all
    // can delete the directory beneath it.
    if (mounted_ && ::umount2(mount_.c_str(), 0) != 0) ::umount2(mount_.c_str(), MNT_DETACH);
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Returns the first match that is not hidden inside the sheet, or null. isVisibleTo leaves out
  // whether the sheet itself is on screen, so callers check that separately.
  template <class W = QWidget>
  W* shown(const char* name) const {
    for (W* widget : sheet_->findChildren<W*>(QString::fromLatin1(name))) {
      if (widget->isVisibleTo(sheet_.get())) return widget;
    }
    return nullptr;
  }

  fs::path root_;
  fs::path mount_;
  bool mounted_ = false;
  // Declared before the controller and the sheet, which are built with it, so it is destroyed
  // after them.
  QtExecutor executor_;
  std::shared_ptr<VolumeRuntimeStore> runtime_ = std::make_shared<VolumeRuntimeStore>();
  std::shared_ptr<UnmountVolumeController> controller_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<UnmountVolumeSheet> sheet_;
  std::unique_ptr<test::Holder> holder_;
};

TEST_F(UnmountSheetOverARealVolume, QuitInTheSheetEndsTheHolderAndLetsTheUnmountProceed) {
  holder_ = std::make_unique<test::Holder>(mount_, false);
  controller_ = std::make_shared<UnmountVolumeController>(executor_, VolumeHolderResolver{}, runtime_, nullptr);
  window_ = std::make_unique<QWidget>();
  window_->resize(700, 500);
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  sheet_ = std::make_unique<UnmountVolumeSheet>(controller_, std::make_shared<UnmountControllerSheetActions>(controller_),
                                                executor_, window_.get());

  const Volume volume(Uuid::random(), VolumeSize{8, SizeUnit::MB}, mount_.string(), std::string("Work"));
  runtime_->update(volume.id(), [](VolumeRuntime& runtime) { runtime.mountState = MountState::mounted(); });
  // The resolve stays pending while the volume is held; the qWaitFor calls below turn the Qt event
  // loop that moves it on.
  auto waiting = async::start(executor_, [&] { return controller_->resolve(volume); });

  // The sheet comes up with the one holder lsof found.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet_->isVisible() && shown("unmount-holder-quit-button") != nullptr; }, 15000));
  EXPECT_EQ(shown<QLabel>("volume-shutdown-title")->text(), QStringLiteral("Eject \u201CWork\u201D"));
  const auto holders = controller_->busyRows.get();
  ASSERT_EQ(holders.size(), 1U);
  // A row id joins volume and process, as in "<volume id>:pid:4711" for a holder with pid 4711.
  EXPECT_EQ(holders[0]->id, volume.id().string() + ":pid:" + std::to_string(holder_->pid()));
  EXPECT_EQ(holders[0]->holder.get().displayName, "sleep");
  test::grabToScreenshot(*sheet_, QStringLiteral("unmountSheetReal"), QStringLiteral("holder"));

  QTest::mouseClick(shown("unmount-holder-quit-button"), Qt::LeftButton);
  EXPECT_EQ(holder_->endedBySignal(), SIGTERM);
  // The next poll no longer finds it; after the ready beat the unmount gets its go-ahead.
  ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.isReady(); }, 15000));
  EXPECT_EQ(waiting.result(), BusyVolumeOutcome::clear);
  // The finished holder keeps its row and only the row's state changes, so index 0 is still valid
  // here.
  EXPECT_EQ(controller_->busyRows.get().at(0)->state.get(), UnmountHolderRowState::noLongerHoldingFiles);

  // The unmount goes through: nothing holds the volume any more.
  runtime_->update(volume.id(), [](VolumeRuntime& runtime) { runtime.mountState = MountState::unmountingToDisk(0); });
  // Without MNT_DETACH the kernel refuses a busy volume, so success here proves that no process
  // holds it.
  ASSERT_EQ(::umount2(mount_.c_str(), 0), 0) << std::strerror(errno);
  mounted_ = false;
  runtime_->update(volume.id(), [](VolumeRuntime& runtime) { runtime.mountState = MountState::unmounted(); });
  // The sheet shows the save done, then the controller closes it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet_->isVisible(); }, 10000));
  EXPECT_EQ(controller_->phase.get(), UnmountVolumePhase::idle());
}

}  // namespace
}  // namespace tolvane::app
