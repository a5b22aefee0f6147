// The app for real, in process, as root: the production object graph against a test instance of
// the real helper (a socket of its own, the test's HOME as root's home, the helper's unit enabled
// under `systemctl --root`), with real tmpfs volumes, real rclone, the real SQLite repository and
// the built tool beside it. Then the built binary in a real X window (Xvfb), ended by SIGTERM with a
// volume mounted.
#include "app/shell/AppBootstrapper.h"
#include "app/state/AppPreferences.h"
#include "app/state/RecordingNotificationBroadcaster.h"
#include "app/state/UnmountOutcomeAlerts.h"
#include "app/support/Grab.h"
#include "app/support/HolderQuitButton.h"
#include "app/support/ProductionApp.h"
#include "app/support/VirtualDisplay.h"
#include "app/system/QtExecutor.h"
#include "app/ui/AppMenuActions.h"
#include "app/ui/MainContentView.h"
#include "app/ui/MainToolbar.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowGateView.h"
#include "app/ui/MainWindowModalPresenter.h"
#include "app/ui/MainWindowVisibility.h"
#include "app/ui/NewVolumeSheet.h"
#include "app/ui/OnboardingView.h"
#include "app/ui/UnmountVolumeSheet.h"
#include "app/ui/VolumeDetailHeader.h"
#include "app/ui/VolumeDetailScreen.h"
#include "app/ui/VolumeOptionsSection.h"
#include "app/ui/WindowSurfacer.h"
#include "core/persistence/AppSupportLocator.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/rclone/RCloneRunner.h"
#include "frontend/Persistence.h"
#include "observability/Telemetry.h"
#include "support/BuildPaths.h"
#include "support/ChangingFileWriters.h"
#include "support/FileText.h"
#include "support/HelperDaemonFixture.h"
#include "support/HelperUnitRoot.h"
#include "support/Holder.h"
#include "support/ProcessRun.h"
#include "support/RecordingTelemetryClients.h"
#include "support/SavedEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AppProductionRunTest : public ProductionAppFixture {
 protected:
  [[nodiscard]] bool showsOnboarding() const {
    return window_->gateView()->currentWidget() == window_->gateView()->onboardingPage();
  }
  [[nodiscard]] bool showsVolumes() const {
    return window_->gateView()->currentWidget() == window_->gateView()->volumesPage();
  }
  [[nodiscard]] QString helperNote() const {
    const QLabel* note = window_->gateView()->onboardingPage()->helperNoteLabel();
    return note->isVisible() ? note->text() : QString();
  }

  // A stand-in for pkexec: records its arguments, then refuses as a dismissed prompt does (status
  // 126) while `refuse` exists, else runs the command.
  std::string standInPkexec() {
    const std::string path = dir_ + "/pkexec";
    std::ofstream(path) << "#!/bin/sh\n"
                        << "echo \"$*\" >> '" << dir_ << "/pkexec.calls'\n"
                        << "if [ -e '" << dir_ << "/refuse' ]; then\n"
                        << "  echo 'Error executing command as another user: Request dismissed' >&2\n"
                        << "  exit 126\n"
                        << "fi\n"
                        << "exec \"$@\"\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  [[nodiscard]] std::vector<std::string> pkexecCalls() const {
    std::vector<std::string> calls;
    std::ifstream file(dir_ + "/pkexec.calls");
    for (std::string line; std::getline(file, line);) calls.push_back(line);
    return calls;
  }
};

// A folder opened with the app (as `Tolvane ~/Projects` or the file manager hands it over) becomes
// a volume through the new-volume sheet; the sidebar's eject and mount buttons do the rest.
TEST_F(AppProductionRunTest, AFolderOpenedWithTheAppBecomesAVolumeThatKeepsWhatWasWrittenAcrossAnEjectAndAMount) {
  const fs::path folder = home_ / "Projects";
  fs::create_directories(folder);
  std::ofstream(folder / "plan.txt") << "first draft";
  ASSERT_NO_FATAL_FAILURE(boot());

  app_->openFolders({folder.string()});
  NewVolumeSheet* sheet = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        sheet = qobject_cast<NewVolumeSheet*>(window_->modalPresenter()->shownDialog());
        return sheet != nullptr && sheet->createButton()->isEnabled();
      },
      kMountWaitMs))
      << "the new-volume sheet opens for the folder";
  test::grabToScreenshot(*sheet, QStringLiteral("app"), QStringLiteral("productionNewVolumeSheet"));
  sheet->createButton()->click();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return stored("Projects") && mountedInApp(stored("Projects")->id()); }, kMountWaitMs));
  const Volume volume = *stored("Projects");
  ASSERT_TRUE(tmpfsAt(folder));
  EXPECT_EQ(test::readFile(folder / "plan.txt"), "first draft") << "the folder's content fills the volume";
  // Hidden from the file manager's device list by default (an option libmount's utab holds).
  const auto options =
      test::runProcess({"/usr/bin/findmnt", "--mtab", "-n", "-o", "OPTIONS", "--mountpoint", folder.string()},
                       {{"PATH", "/usr/bin:/bin"}});
  EXPECT_NE(options.out.find("x-gvfs-hide"), std::string::npos) << options.out;
  std::ofstream(folder / "written-in-ram.txt") << "kept";
  test::grabToScreenshot(*window_, QStringLiteral("app"), QStringLiteral("productionMounted"));

  const QString id = QString::fromStdString(volume.id().string());
  const auto rowButton = [&](const QString& name) {
    return window_->findChild<QAbstractButton*>(QStringLiteral("sidebar-row-%1-%2").arg(name, id));
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowButton(QStringLiteral("eject")) != nullptr; }, 5000));
  QTest::mouseClick(rowButton(QStringLiteral("eject")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return unmountedInApp(volume.id()) && !tmpfsAt(folder); }, kMountWaitMs));
  EXPECT_EQ(test::readFile(folder / "written-in-ram.txt"), "kept") << "the eject saved the RAM content";

  ASSERT_TRUE(QTest::qWaitFor([&] { return rowButton(QStringLiteral("mount")) != nullptr; }, 5000));
  QTest::mouseClick(rowButton(QStringLiteral("mount")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mountedInApp(volume.id()) && tmpfsAt(folder); }, kMountWaitMs));
  EXPECT_EQ(test::readFile(folder / "written-in-ram.txt"), "kept");
  EXPECT_EQ(test::readFile(folder / "plan.txt"), "first draft");
}

// A log a program keeps appending to while its volume is ejected from the sidebar. Nothing holds
// the volume when the eject looks for holders, so no sheet opens: the writer is a thread of this
// process, which the holder search leaves out as it leaves out the app itself, standing in for a
// loop that opens, appends and closes between the search's looks (it keeps its descriptor, so what
// it writes after the save goes into the detached volume, not into the folder being copied back).
// The real save reads the log while it grows and names it; the window says so with the tool's
// words, and the volume's detail keeps saying it until the volume is mounted again.
TEST_F(AppProductionRunTest, AnEjectWhileAProgramAppendsToALogSaysInTheWindowThatTheLogGrewWhileItWasSaved) {
  VolumeOptions options;
  options.mountAtLaunch = false;
  const Volume volume = seedVolume("Logs", "plan", options);
  const fs::path folder = volume.mountPath();
  std::ofstream(folder / "growing.log") << std::string(1 << 20, 'x');
  ASSERT_NO_FATAL_FAILURE(boot());
  app_->context()->selection->select(volume.id());
  window_->controller()->mount(volume);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mountedInApp(volume.id()) && tmpfsAt(folder); }, kMountWaitMs));
  const fs::path snapshot =
      data() / "sync" / SyncContainerLayout::containerName(volume.id(), volume.name()) / "snapshot";

  test::Appender appender(folder / "growing.log");
  std::this_thread::sleep_for(100ms);
  const std::size_t before = appender.size();
  const QString id = QString::fromStdString(volume.id().string());
  const auto rowButton = [&](const QString& name) {
    return window_->findChild<QAbstractButton*>(QStringLiteral("sidebar-row-%1-%2").arg(name, id));
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowButton(QStringLiteral("eject")) != nullptr; }, 5000));
  QTest::mouseClick(rowButton(QStringLiteral("eject")), Qt::LeftButton);
  const auto alert = [&]() -> QMessageBox* {
    if (window_->modalPresenter()->shownSurface() != std::optional<ModalSurface>(ModalSurface::unmountOutcome)) {
      return nullptr;
    }
    return qobject_cast<QMessageBox*>(window_->modalPresenter()->shownDialog());
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return alert() != nullptr && alert()->isVisible(); }, kMountWaitMs))
      << "the window says how the eject ended\n"
      << readAppLog();
  const std::string written = appender.written();
  appender.stop();
  EXPECT_FALSE(window_->findChild<UnmountVolumeSheet*>()->isVisible()) << "nothing held the volume";
  EXPECT_TRUE(unmountedInApp(volume.id()));
  EXPECT_FALSE(tmpfsAt(folder));

  // The tool's words: its result line and its whole sentence on the log.
  EXPECT_EQ(alert()->text().toStdString(),
            "Unmounted \"Logs\" (partial save: 1 file grew while it was saved: growing.log)");
  EXPECT_EQ(alert()->informativeText().toStdString(),
            "The save is partial: 1 file grew while it was saved: growing.log. The saved copy has it as it was read, "
            "which holds all of its earlier version and what was appended to it by then; everything else was saved.");
  {
    QMessageBox* box = alert();
    box->ensurePolished();
    QPixmap picture = window_->grab();
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
    painter.drawPixmap((picture.width() - box->grab().width()) / 2, 40, box->grab());
    painter.end();
    const QString path = QString::fromUtf8(::tolvane::test::binaryDir()) +
                         QStringLiteral("/screenshots/app/productionEjectGrownLog.png");
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(picture.save(path));
  }
  // What the sentence says is what was saved: the log as it was read, whole from its start on, and
  // the folder holds it.
  const std::string saved = test::readFile(snapshot / "growing.log");
  EXPECT_TRUE(saved.size() >= before && written.starts_with(saved))
      << saved.size() << " bytes saved, " << before << " written before the eject";
  EXPECT_EQ(test::readFile(folder / "growing.log"), saved);

  alert()->findChild<QPushButton*>(QStringLiteral("unmount-outcome-ok-button"))->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return alert() == nullptr; }, 5000));
  auto* screen = qobject_cast<VolumeDetailScreen*>(window_->content()->detailPane());
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->header()->partialSaveRow()->isVisible(); }, 5000));
  EXPECT_EQ(screen->header()->partialSaveNote()->text().toStdString(),
            "The save is partial: 1 file grew while it was saved: growing.log. The saved copy has it as it was read, "
            "which holds all of its earlier version and what was appended to it by then; everything else was saved.");
  test::grabToScreenshot(*window_, QStringLiteral("app"), QStringLiteral("productionDetailAfterPartialEject"));

  ASSERT_TRUE(QTest::qWaitFor([&] { return rowButton(QStringLiteral("mount")) != nullptr; }, 5000));
  QTest::mouseClick(rowButton(QStringLiteral("mount")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mountedInApp(volume.id()) && tmpfsAt(folder); }, kMountWaitMs));
  EXPECT_FALSE(screen->header()->partialSaveRow()->isVisible()) << "a mount ends what the last save left";
  EXPECT_EQ(test::readFile(folder / "growing.log"), saved);
}

// The road the tool's unmount was measured on, through the app's sidebar: a program rewrites a
// small file in place every 10 ms, and no program holds the volume, so no sheet opens. Each eject,
// 1.5 s after the mount, saves a whole version written in the last second before it, and says
// nothing of a partial save; at most one run in ten may keep an earlier one (named, never torn).
TEST_F(AppProductionRunTest, AnEjectWhileAProgramRewritesASmallFileKeepsAVersionFromJustBeforeIt) {
  VolumeOptions options;
  options.mountAtLaunch = false;
  const Volume volume = seedVolume("Numbers", "plan", options);
  const fs::path folder = volume.mountPath();
  std::ofstream(folder / "numbers.txt") << test::NumberWriter::version(1);
  ASSERT_NO_FATAL_FAILURE(boot());
  app_->context()->selection->select(volume.id());
  const fs::path snapshot =
      data() / "sync" / SyncContainerLayout::containerName(volume.id(), volume.name()) / "snapshot";
  const QString id = QString::fromStdString(volume.id().string());
  const auto rowButton = [&](const QString& name) {
    return window_->findChild<QAbstractButton*>(QStringLiteral("sidebar-row-%1-%2").arg(name, id));
  };
  const auto alertShown = [&] {
    return window_->modalPresenter()->shownSurface() == std::optional<ModalSurface>(ModalSurface::unmountOutcome);
  };

  const int runs = test::changingFileRounds();
  int kept = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    window_->controller()->mount(volume);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mountedInApp(volume.id()) && tmpfsAt(folder); }, kMountWaitMs));
    test::NumberWriter writer(folder / "numbers.txt");
    QTest::qWait(1500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowButton(QStringLiteral("eject")) != nullptr; }, 5000));
    const auto ejectAt = test::NumberWriter::Clock::now();
    QTest::mouseClick(rowButton(QStringLiteral("eject")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return unmountedInApp(volume.id()) && !tmpfsAt(folder); }, kMountWaitMs))
        << readAppLog();
    writer.stop();
    EXPECT_FALSE(window_->findChild<UnmountVolumeSheet*>()->isVisible()) << "nothing held the volume";

    const auto number = test::NumberWriter::numberIn(test::readFile(snapshot / "numbers.txt"));
    ASSERT_TRUE(number) << "not a whole version";
    const auto written = writer.writtenAt(*number);
    const bool recent = written && *written >= ejectAt - std::chrono::seconds(1);
    // A save that kept an earlier version says so in the window; a whole one says nothing.
    QTest::qWait(200);
    const bool said = alertShown();
    if (recent && !said) {
      ++kept;
    } else {
      std::cout << "run " << run << ": version " << *number << " of " << writer.writes() << " saved"
                << (said ? ", said as a partial save" : "") << "\n";
    }
    if (said) {
      qobject_cast<QMessageBox*>(window_->modalPresenter()->shownDialog())
          ->findChild<QPushButton*>(QStringLiteral("unmount-outcome-ok-button"))
          ->click();
      ASSERT_TRUE(QTest::qWaitFor([&] { return !alertShown(); }, 5000));
    }
  }
  std::cout << kept << " of " << runs << " ejects kept a version from the last second before them\n";
  EXPECT_GE(kept, runs - std::max(1, runs / 10));
}

TEST_F(AppProductionRunTest, TheToolBesideTheAppListsItsVolumesAndAVolumeTheToolCreatesAppearsInTheApp) {
  seedVolume("Notes", "a line");
  ASSERT_NO_FATAL_FAILURE(boot());
  ASSERT_TRUE(stored("Notes").has_value());

  const auto listed = tool({"list", "-a"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("Notes"), std::string::npos) << listed.out;

  const fs::path folder = home_ / "Drafts";
  fs::create_directories(folder);
  std::ofstream(folder / "draft.txt") << "by the tool";
  const auto created = tool({"create", folder.string(), "--size", "32MB", "--name", "Drafts"});
  ASSERT_EQ(created.status, 0) << created.out << created.err;
  // The repository watcher reloads the list; the mount watcher sees the tool's mount.
  ASSERT_TRUE(QTest::qWaitFor([&] { return stored("Drafts") && mountedInApp(stored("Drafts")->id()); }, kMountWaitMs));
  EXPECT_TRUE(tmpfsAt(folder));
  EXPECT_EQ(test::readFile(folder / "draft.txt"), "by the tool");
  const QString row = QStringLiteral("sidebar-row-name-") + QString::fromStdString(stored("Drafts")->id().string());
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->findChild<QWidget*>(row) != nullptr; }, 5000))
      << "the sidebar lists it";
}

// The shortest interval the app offers is a minute: the test waits for one periodic save.
TEST_F(AppProductionRunTest, APeriodicSaveWritesTheSnapshotWhileTheAppRuns) {
  VolumeOptions options;
  options.periodicSyncEnabled = true;
  options.periodicSyncIntervalMinutes = 1;
  const Volume volume = seedVolume("Periodic", "at mount", options);
  ASSERT_NO_FATAL_FAILURE(boot());
  const fs::path folder = volume.mountPath();
  window_->controller()->mount(volume);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mountedInApp(volume.id()) && tmpfsAt(folder); }, kMountWaitMs));
  std::ofstream(folder / "between-saves.txt") << "saved by the schedule";

  const fs::path snapshot =
      data() / "sync" / SyncContainerLayout::containerName(volume.id(), volume.name()) / "snapshot";
  // rclone writes the copy in place, so the file shows before its bytes: wait for the content.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return fs::exists(snapshot / "between-saves.txt") &&
               test::readFile(snapshot / "between-saves.txt") == "saved by the schedule";
      },
      150000))
      << "no periodic save within two and a half minutes\n"
      << readAppLog();
  EXPECT_TRUE(tmpfsAt(folder)) << "a periodic save leaves the volume mounted";
  EXPECT_TRUE(QTest::qWaitFor([&] { return mountedInApp(volume.id()); }, kMountWaitMs)) << "back from syncing";
}

TEST_F(AppProductionRunTest, QuitListsTheProcessHoldingAVolumeEndsItAndSavesAndUnmountsTheVolume) {
  const Volume volume = seedVolume("Held", "before");
  ASSERT_NO_FATAL_FAILURE(boot());
  const fs::path folder = volume.mountPath();
  window_->controller()->mount(volume);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mountedInApp(volume.id()) && tmpfsAt(folder); }, kMountWaitMs));
  std::ofstream(folder / "during.txt") << "written while mounted";
  test::Holder holder(folder, false);

  app_->quitGate().requestTermination(QuitGate::Road::quitAction);
  auto* sheet = window_->findChild<UnmountVolumeSheet*>();
  ASSERT_NE(sheet, nullptr);
  const auto quitButton = [&] { return test::visibleHolderQuitButton(*sheet); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible() && quitButton() != nullptr; }, kMountWaitMs))
      << "the quit sheet lists the process holding the volume";
  test::grabToScreenshot(*sheet, QStringLiteral("app"), QStringLiteral("productionQuitWithHolder"));
  QTest::mouseClick(quitButton(), Qt::LeftButton);
  EXPECT_EQ(holder.endedBySignal(), SIGTERM);

  ASSERT_TRUE(QTest::qWaitFor([&] { return !exits_.empty(); }, kMountWaitMs)) << "the quit ends the app";
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_FALSE(tmpfsAt(folder));
  EXPECT_EQ(test::readFile(folder / "during.txt"), "written while mounted") << "the quit saved the volume";
}

// A lazy `umount -l` from outside: the app cannot refuse it on Linux. Of a volume the helper
// mounted, its guard puts the volume back and saves it, and the notice says so; of one mounted
// without the helper (here by root directly, as through sudo while the helper was down) nothing
// saves it, and the notice says its content is gone rather than that it is being saved.
TEST_F(AppProductionRunTest, AnOutsideUnmountIsSaidToBeSavedOnlyWhereTheHelpersGuardSavesIt) {
  VolumeOptions options;
  options.mountAtLaunch = false;
  const Volume guarded = seedVolume("Guarded", "before", options);
  const Volume loose = seedVolume("Loose", "before", options);
  ASSERT_NO_FATAL_FAILURE(boot(true, true));
  auto notices = std::dynamic_pointer_cast<RecordingNotificationBroadcaster>(app_->notificationBroadcaster());
  ASSERT_NE(notices, nullptr);
  const auto noticeFor = [&](const Volume& volume) -> std::optional<std::string> {
    for (const auto& posted : notices->posted.get()) {
      if (posted.title == volume.name()) return posted.body;
    }
    return std::nullopt;
  };

  window_->controller()->mount(guarded);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mountedInApp(guarded.id()) && tmpfsAt(guarded.mountPath()); }, kMountWaitMs));
  const auto mounted = test::runProcess({"/usr/bin/mount", "-t", "tmpfs", "-o", "size=16m,mode=0700", "tolvane",
                                         loose.mountPath()},
                                        {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(mounted.status, 0) << mounted.err;
  ASSERT_TRUE(QTest::qWaitFor([&] { return mountedInApp(loose.id()); }, kMountWaitMs)) << "the mount watcher sees it";
  std::ofstream(fs::path(guarded.mountPath()) / "in-ram.txt") << "guarded";
  std::ofstream(fs::path(loose.mountPath()) / "in-ram.txt") << "loose";

  for (const Volume* volume : {&guarded, &loose}) {
    const auto detached =
        test::runProcess({"/usr/bin/umount", "-l", volume->mountPath()}, {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(detached.status, 0) << detached.err;
  }
  const auto allNotices = [&] {
    std::string all;
    for (const auto& posted : notices->posted.get()) all += posted.title + ": " + posted.body + "\n";
    return all;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return noticeFor(guarded) && noticeFor(loose); }, 20000))
      << allNotices() << readAppLog();
  EXPECT_EQ(*noticeFor(guarded), std::string(frontend::kDissentText));
  EXPECT_EQ(*noticeFor(loose), std::string(AppLaunchSequence::kUnsavedOutsideUnmountText));
  // What each notice says is what happened: the helper saved the guarded volume into its folder.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const fs::path saved = fs::path(guarded.mountPath()) / "in-ram.txt";
        return !tmpfsAt(guarded.mountPath()) && fs::exists(saved) && test::readFile(saved) == "guarded";
      },
      kMountWaitMs))
      << readAppLog();
  EXPECT_FALSE(tmpfsAt(loose.mountPath()));
  EXPECT_FALSE(fs::exists(fs::path(loose.mountPath()) / "in-ram.txt")) << "nothing saved the loose volume";
  // The plain road: its folder was left as it was, so the volume went back onto it and its save
  // job unmounted it, rather than saving it from the detached volume.
  const auto helperLog = [&] { return test::readFile(fs::path(dir_) / "daemon.log"); };
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return helperLog().find("Saved and unmounted " + guarded.mountPath()) != std::string::npos; }, 10000))
      << helperLog();
  EXPECT_EQ(helperLog().find("guard: cannot put " + guarded.mountPath() + " back"), std::string::npos) << helperLog();
}

TEST_F(AppProductionRunTest, TheBuiltAppEndedBySigtermSavesItsMountedVolumeAndExitsZero) {
  VolumeOptions options;
  options.mountAtLaunch = true;
  const Volume volume = seedVolume("Launched", "from disk", options);
  const fs::path folder = volume.mountPath();
  const fs::path log = fs::path(dir_) / "app.log";
  // A real window on an X server of the test's own where Xvfb is installed.
  const test::VirtualDisplay screen;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (screen.display().empty()) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
      ::setenv("QT_QPA_PLATFORM", "xcb", 1);
      ::setenv("DISPLAY", screen.display().c_str(), 1);
      ::unsetenv("WAYLAND_DISPLAY");
    }
    ::setenv("TOLVANE_HELPER_SYSTEMD_ROOT", sysroot_.c_str(), 1);
    // Alone: no session bus to hand over on, no system bus for the shutdown lock.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-bus").c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-bus").c_str(), 1);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execl(::tolvane::test::appProgram(), ::tolvane::test::appProgram(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  const auto endApp = [pid] {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  };
  // The launch mounts the volume through the helper.
  // Mounted and filled from its saved copy, as a user sees it.
  const auto launched = [&] {
    return tmpfsAt(folder) && fs::exists(folder / "plan.txt") && test::readFile(folder / "plan.txt") == "from disk";
  };
  const auto launchDeadline = std::chrono::steady_clock::now() + 60s;
  while (!launched() && std::chrono::steady_clock::now() < launchDeadline) std::this_thread::sleep_for(50ms);
  if (!launched()) {
    endApp();
    FAIL() << "the launch did not mount the volume\n" << test::readFile(log) << readAppLog();
  }
  EXPECT_EQ(test::readFile(folder / "plan.txt"), "from disk");
  EXPECT_NE(test::readFile(log).find("Main window opened."), std::string::npos) << test::readFile(log);
  std::ofstream(folder / "in-ram.txt") << "saved at the end";

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const std::optional<int> ended = test::reapWithin(pid, 60s);
  if (!ended) {
    endApp();
    FAIL() << "the app did not end\n" << test::readFile(log) << readAppLog();
  }
  const int status = *ended;
  ASSERT_TRUE(WIFEXITED(status)) << test::readFile(log);
  EXPECT_EQ(WEXITSTATUS(status), 0) << test::readFile(log);
  EXPECT_FALSE(tmpfsAt(folder)) << "the quit unmounted the volume";
  EXPECT_EQ(test::readFile(folder / "in-ram.txt"), "saved at the end") << test::readFile(log) << readAppLog();
}

// An administrator masked the helper's service: the setup says so and names the command, instead
// of offering an enabling that cannot work; once unmasked and enabled in a terminal, the launch's
// next look opens the window without the app being touched.
TEST_F(AppProductionRunTest, AMaskedHelperServiceIsExplainedAndTheSetupGoesOnOnceItIsEnabled) {
  ASSERT_NO_FATAL_FAILURE(maskHelperService());
  ASSERT_NO_FATAL_FAILURE(boot());
  ASSERT_TRUE(QTest::qWaitFor([&] { return showsOnboarding() && !helperNote().isEmpty(); }, 10000));
  OnboardingView* onboarding = window_->gateView()->onboardingPage();
  EXPECT_TRUE(helperNote().contains(QStringLiteral("sudo systemctl unmask com.marbleth.tolvane.helper")))
      << helperNote().toStdString();
  EXPECT_FALSE(onboarding->enableHelperButton()->isEnabled());
  EXPECT_EQ(onboarding->enableHelperButton()->toolTip(), QStringLiteral("The helper service is masked: unmask it first."));
  EXPECT_EQ(window_->helperAlert(), nullptr) << "no alert over the setup";
  ASSERT_TRUE(QTest::qWaitFor([&] { return onboarding->recheckButton()->isEnabled(); }, 5000));
  test::grabToScreenshot(*window_, QStringLiteral("app"), QStringLiteral("productionSetupMaskedService"));

  ASSERT_NO_FATAL_FAILURE(test::systemctlUnder(sysroot_, "unmask"));
  ASSERT_NO_FATAL_FAILURE(test::systemctlUnder(sysroot_, "enable"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return showsVolumes(); }, 15000)) << "the launch's wait never looked again";
}

// "Enable Helper Service" whose password prompt is dismissed: the setup says what happened and how
// to go on; pressed again and answered, the unit is enabled and the window opens.
TEST_F(AppProductionRunTest, ARefusedEnablingIsExplainedInTheSetupAndAskingAgainWorks) {
  fs::remove_all(sysroot_);
  ASSERT_NO_FATAL_FAILURE(test::installHelperUnitUnder(sysroot_, ::tolvane::test::helperProgram()));
  const std::string pkexec = standInPkexec();
  std::ofstream(dir_ + "/refuse") << "";
  ASSERT_NO_FATAL_FAILURE(boot(true, false, [&](SystemdHelperServiceController::Options& unit) { unit.elevator = pkexec; }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return showsOnboarding(); }, 10000));
  EXPECT_TRUE(pkexecCalls().empty()) << "no password prompt at launch, before the setup says why";
  OnboardingView* onboarding = window_->gateView()->onboardingPage();
  ASSERT_TRUE(QTest::qWaitFor([&] { return onboarding->enableHelperButton()->isEnabled(); }, 5000));

  QTest::mouseClick(onboarding->enableHelperButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !helperNote().isEmpty(); }, 10000));
  EXPECT_TRUE(helperNote().startsWith(QStringLiteral("The password prompt was dismissed"))) << helperNote().toStdString();
  EXPECT_TRUE(helperNote().contains(QStringLiteral("sudo systemctl enable --now com.marbleth.tolvane.helper")));
  EXPECT_EQ(pkexecCalls(), std::vector<std::string>{"/usr/bin/systemctl --root=" + sysroot_.string() + " enable " +
                                                    frontend::helperServiceUnitName()});
  EXPECT_EQ(window_->helperAlert(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return onboarding->recheckButton()->isEnabled(); }, 5000));
  test::grabToScreenshot(*window_, QStringLiteral("app"), QStringLiteral("productionSetupRefusedPrompt"));

  fs::remove(dir_ + "/refuse");
  ASSERT_TRUE(QTest::qWaitFor([&] { return onboarding->enableHelperButton()->isEnabled(); }, 5000));
  QTest::mouseClick(onboarding->enableHelperButton(), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return showsVolumes(); }, 15000));
  EXPECT_EQ(pkexecCalls().size(), 2U);
}

// Without systemd (a container: no /run/systemd/system) there is no service to enable: until a
// helper answers, the setup says how to start one by hand; once one started so answers as root the
// setup is done (the launch looks again by itself), and no prompt or alert comes.
TEST_F(AppProductionRunTest, AHelperStartedByHandWhereSystemdDoesNotRunOpensTheWindow) {
  fs::remove_all(sysroot_);
  fs::create_directories(sysroot_);
  const std::string pkexec = standInPkexec();
  const std::string lateSocket = dir_ + "/by-hand.sock";
  ::setenv("TOLVANE_HELPER_SOCKET", lateSocket.c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(boot(true, false, [&](SystemdHelperServiceController::Options& unit) { unit.elevator = pkexec; }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return showsOnboarding() && !helperNote().isEmpty(); }, 10000)) << readAppLog();
  OnboardingView* onboarding = window_->gateView()->onboardingPage();
  EXPECT_TRUE(helperNote().startsWith(QStringLiteral("systemd does not run here"))) << helperNote().toStdString();
  EXPECT_TRUE(helperNote().contains(QStringLiteral("sudo setsid -f"))) << helperNote().toStdString();
  EXPECT_FALSE(onboarding->enableHelperButton()->isEnabled()) << "nothing to enable without systemd";
  ASSERT_TRUE(QTest::qWaitFor([&] { return onboarding->recheckButton()->isEnabled(); }, 5000));
  test::grabToScreenshot(*window_, QStringLiteral("app"), QStringLiteral("productionSetupWithoutSystemd"));

  ASSERT_GT(startDaemon(lateSocket, {self_, ::tolvane::test::toolProgram(), ::tolvane::test::appProgram()},
                        {"--user-home", "0:" + home_.string()}),
            0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return showsVolumes(); }, 15000)) << readAppLog();
  QTest::qWait(500);
  EXPECT_EQ(window_->helperAlert(), nullptr);
  EXPECT_TRUE(pkexecCalls().empty());
  EXPECT_NE(readAppLog().find("systemd does not run here"), std::string::npos) << readAppLog();
  test::grabToScreenshot(*window_, QStringLiteral("app"), QStringLiteral("productionHelperStartedByHand"));
}

// Every help link opens the help page the install places, through the app's real URL opener (the
// desktop's handler, stood in for by a browser widget that takes file links).
TEST_F(AppProductionRunTest, EveryHelpLinkOpensTheInstalledHelpPage) {
  QTextBrowser browser;
  std::vector<QUrl> opened;
  QObject::connect(&browser, &QTextBrowser::sourceChanged, &browser, [&](const QUrl& url) { opened.push_back(url); });
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "setSource");
  const auto restore = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });

  VolumeOptions options;
  options.syncEnabled = true;
  // The launch selects it: its detail shows the link by "Synchronization".
  (void)seedVolume("Helped", "text", options);
  ASSERT_NO_FATAL_FAILURE(maskHelperService());
  ASSERT_NO_FATAL_FAILURE(boot());
  ASSERT_TRUE(QTest::qWaitFor([&] { return showsOnboarding(); }, 10000));
  QPushButton* help = window_->gateView()->onboardingPage()->openHelpButton();
  ASSERT_TRUE(QTest::qWaitFor([&] { return help->isEnabled(); }, 5000));
  QTest::mouseClick(help, Qt::LeftButton);
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(opened[0].fragment(), QStringLiteral("root-access"));
  EXPECT_TRUE(fs::is_regular_file(opened[0].toLocalFile().toStdString())) << opened[0].toString().toStdString();
  EXPECT_EQ(browser.documentTitle(), QStringLiteral("Tolvane Help"));
  browser.resize(820, 900);
  browser.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
  test::grabToScreenshot(browser, QStringLiteral("app"), QStringLiteral("productionHelpPageRootAccess"));
  browser.hide();

  window_->menuActions()->helpCenter()->trigger();
  ASSERT_EQ(opened.size(), 2U);
  EXPECT_EQ(opened[1].toLocalFile(), opened[0].toLocalFile());

  ASSERT_NO_FATAL_FAILURE(test::systemctlUnder(sysroot_, "unmask"));
  ASSERT_NO_FATAL_FAILURE(test::systemctlUnder(sysroot_, "enable"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return showsVolumes(); }, 15000));
  ASSERT_TRUE(window_->toolbar()->helpCenterAction()->isEnabled());
  window_->toolbar()->helpCenterAction()->trigger();
  ASSERT_EQ(opened.size(), 3U);

  QAbstractButton* learnMore = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto* section = window_->findChild<VolumeOptionsSection*>();
        learnMore = section != nullptr ? section->helpLink() : nullptr;
        return learnMore != nullptr && learnMore->isVisible();
      },
      10000));
  EXPECT_TRUE(learnMore->isEnabled());
  QTest::mouseClick(learnMore, Qt::LeftButton);
  ASSERT_EQ(opened.size(), 4U);
  EXPECT_EQ(opened[3].fragment(), QStringLiteral("synchronization"));
  EXPECT_EQ(opened[3].toLocalFile(), opened[0].toLocalFile());
}

// Where nothing opens a link (offscreen Qt has no URL handler, as a desktop without a browser or an
// xdg-open handler has none), every help link says so in the window, naming the installed page's
// file, logs it, and "Learn more…" is not marked visited (no "Hide this link" for a page never seen).
TEST_F(AppProductionRunTest, WithNothingToOpenTheHelpPageEveryHelpLinkSaysSoAndNamesItsFile) {
  VolumeOptions options;
  options.syncEnabled = true;
  (void)seedVolume("Helped", "text", options);
  ASSERT_NO_FATAL_FAILURE(maskHelperService());
  ASSERT_NO_FATAL_FAILURE(boot());
  ASSERT_TRUE(QTest::qWaitFor([&] { return showsOnboarding(); }, 10000));

  auto alert = [&] { return qobject_cast<QMessageBox*>(window_->modalPresenter()->shownDialog()); };
  // Waits for the alert, checks that it names the page's file (and the section), and closes it.
  auto expectAlert = [&](const QString& section, const QString& shot) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return alert() != nullptr && alert()->isVisible(); }, 5000))
        << "nothing shown\n" << readAppLog();
    const QString text = alert()->informativeText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Tolvane could not open the help page"))) << text.toStdString();
    const QString file = text.section(QLatin1Char('\n'), 3, 3);
    EXPECT_TRUE(file.endsWith(QStringLiteral("/help.html"))) << text.toStdString();
    EXPECT_TRUE(fs::is_regular_file(file.toStdString())) << "the file to open by hand: " << file.toStdString();
    if (!section.isEmpty()) {
      EXPECT_TRUE(text.contains(section)) << text.toStdString();
    }
    if (!shot.isEmpty()) test::grabToScreenshot(*alert(), QStringLiteral("app"), shot);
    alert()->findChild<QPushButton*>(QStringLiteral("generic-error-ok-button"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alert() == nullptr; }, 5000));
  };

  QPushButton* help = window_->gateView()->onboardingPage()->openHelpButton();
  ASSERT_TRUE(QTest::qWaitFor([&] { return help->isEnabled(); }, 5000));
  QTest::mouseClick(help, Qt::LeftButton);
  ASSERT_NO_FATAL_FAILURE(expectAlert(QStringLiteral("\u201CRoot access to your folders\u201D"),
                                      QStringLiteral("productionHelpNotOpenedSetup")));

  window_->menuActions()->helpCenter()->trigger();
  ASSERT_NO_FATAL_FAILURE(expectAlert(QString(), QString()));

  ASSERT_NO_FATAL_FAILURE(test::systemctlUnder(sysroot_, "unmask"));
  ASSERT_NO_FATAL_FAILURE(test::systemctlUnder(sysroot_, "enable"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return showsVolumes(); }, 15000));
  // The setup done, the consent question comes first; the alerts wait behind it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->modalPresenter()->shownDialog() != nullptr; }, 5000));
  ASSERT_EQ(window_->modalPresenter()->shownSurface(), std::optional<ModalSurface>(ModalSurface::analyticsConsent));
  window_->modalPresenter()->shownDialog()->accept();
  ASSERT_TRUE(window_->toolbar()->helpCenterAction()->isEnabled());
  window_->toolbar()->helpCenterAction()->trigger();
  ASSERT_NO_FATAL_FAILURE(expectAlert(QString(), QString()));

  VolumeOptionsSection* section = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        section = window_->findChild<VolumeOptionsSection*>();
        return section != nullptr && section->helpLink()->isVisible();
      },
      10000));
  QTest::mouseClick(section->helpLink(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return alert() != nullptr && alert()->isVisible(); }, 5000));
  // The window as the user sees it: the alert over the volume's detail.
  QPixmap picture = window_->grab();
  {
    QPainter painter(&picture);
    const QPixmap box = alert()->grab();
    painter.drawPixmap((picture.width() - box.width()) / 2, 60, box);
  }
  const QString path = QString::fromUtf8(::tolvane::test::binaryDir()) +
                       QStringLiteral("/screenshots/app/productionHelpNotOpenedLearnMore.png");
  EXPECT_TRUE(picture.save(path));
  ASSERT_NO_FATAL_FAILURE(expectAlert(QStringLiteral("\u201CSaving (synchronization)\u201D"), QString()));
  EXPECT_TRUE(section->helpLink()->isVisible());
  EXPECT_FALSE(section->hideHelpLinkButton()->isVisible()) << "a page never seen offers no \"Hide this link\"";
  EXPECT_FALSE(app_->preferences()->syncHelpLinkClicked());

  // Each one is in the log users are told to read.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::string log = readAppLog();
        std::size_t count = 0;
        for (auto at = log.find("Could not open the help page"); at != std::string::npos;
             at = log.find("Could not open the help page", at + 1)) {
          ++count;
        }
        return count == 3 && log.find("No help link could be opened") != std::string::npos;
      },
      5000))
      << readAppLog();
}

}  // namespace
}  // namespace tolvane::app
