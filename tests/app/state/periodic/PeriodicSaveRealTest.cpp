// Periodic saves for real, as root: the scheduler on virtual time drives the app's background save
// with the installed rclone from a tmpfs the test mounts into the volume's local snapshot; a save
// cancelled half-way through a large tree; a remote that refuses every connection.
#include "app/state/BackgroundSyncWorkflow.h"
#include "app/state/PeriodicSyncScheduler.h"

#include "async/ManualExecutor.h"
#include "usecases/VolumeRuntimeStore.h"
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/PendingSyncMarker.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/rclone/RCloneCapabilities.h"
#include "core/rclone/RCloneRunner.h"
#include "core/rclone/StorageTarget.h"
#include "frontend/FrontEndWiring.h"
#include "observability/Log.h"
#include "support/FileText.h"
#include "support/ProcessRun.h"
#include "support/RecordingLogger.h"
#include "support/S3rverFixture.h"
#include "support/TempDir.h"
#include "support/WorkflowTestSupport.h"
#include "support/doubles/FakeVolumeStore.h"
#include "support/doubles/VirtualTime.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The command line of a process, NULs and all; empty once it has gone (read with plain calls: a
// process that ends while it is read makes a stream throw).
std::string commandLine(const fs::path& processDir) {
  // Close-on-exec, because another thread may be starting rclone at this moment and the child
  // would inherit the descriptor.
  const int fd = ::open((processDir / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  // Stops at the end of the file as well as on a read error. The length is passed on because the
  // arguments are separated by NULs, which would cut a C string short.
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// The pids of the rclone processes whose command line names `needle`.
std::vector<pid_t> rclonesMentioning(const std::string& needle) {
  std::vector<pid_t> pids;
  std::error_code error;
  // The overloads with an error code are used because processes come and go during the walk, and
  // an entry that vanishes must not throw.
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Only the entries of /proc made of digits alone are processes; this also keeps stoi below
    // from failing on a name.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string line = commandLine(it->path());
    // The tests pass their temporary folder as needle, so an rclone someone else runs on the
    // machine is not counted.
    if (line.find("rclone") != std::string::npos && line.find(needle) != std::string::npos) {
      pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return pids;
}

// A loopback port bound and never listened on: every connection to it is refused.
class RefusingPort {
 public:
  // The port in the address stays 0, so the kernel picks a free one and getsockname then tells
  // which. The socket stays open for the life of the object, which keeps another program from
  // taking the port and answering on it.
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::system_error(errno, std::generic_category(), "bind");
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// Holds one volume named Work: its tmpfs is under home, its container under sync, and both are in
// a temporary folder. A test fills the tmpfs, calls scheduleMounted and advances virtual time by a
// minute per save, while rclone itself runs in real time. The results are read from the
// container's files, the runtime state and the log.
class PeriodicSaveReal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::runningAsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
    rclone_ = RCloneRunner::defaultExecutable();
    if (!rclone_) GTEST_SKIP() << "rclone is not installed";
    capabilities_ = RCloneCapabilities::probe(*rclone_);
    // The volume's id is part of the name, and every path resolver below returns this folder, so
    // the save and the expectations look at the same place.
    container_ = dir_ / "sync" / ("Work-" + id_.string() + ".noindex");
    mountPath_ = dir_ / "home" / "Work";
    // The same 256 MB the volume declares.
    mounts_.mount(mountPath_, 256);
  }

  // Switches on what a periodic save needs, whatever options are passed in. The interval of 1
  // minute is what makes advance(1min) exactly one firing.
  [[nodiscard]] Volume volume(VolumeOptions options = {}) const {
    options.syncEnabled = true;
    options.periodicSyncEnabled = true;
    options.periodicSyncIntervalMinutes = 1;
    return Volume(id_, VolumeSize{256, SizeUnit::MB}, mountPath_.string(), std::string("Work"), std::move(options));
  }

  // The tool's runner (the installed rclone, its logs in the volume's container).
  [[nodiscard]] frontend::PeriodicSave periodicSave() const {
    RCloneRunner runner(*rclone_, RCloneRunner::defaultIsPathPresent,
                        RCloneRunner::defaultLogDirectoryResolver(dir_ / "sync"), capabilities_);
    // The credentials are copied when this is called, so a test that needs others has to set
    // credentials_ before scheduleMounted. The container is looked up through the fixture, which
    // outlives the scheduler it owns.
    StorageTargetResolver resolver([credentials = credentials_](const std::string&) { return credentials; },
                                   dir_ / "rclone.conf", [this](const Volume&) { return container_; });
    return frontend::periodicSave(std::move(runner), std::move(resolver), [this](const Volume&) { return container_; });
  }

  // Mounted, registered and scheduled; the first save comes after one (virtual) minute.
  void scheduleMounted(const Volume& scheduled) {
    // Store and runtime state are both filled before the scheduling: the store is handed to the
    // scheduler with the volume, and the runtime store says that the volume is mounted.
    store_->list() = {scheduled};
    runtimes_->update(id_, [](VolumeRuntime& runtime) { runtime.mountState = MountState::mounted(); });
    scheduler_ = PeriodicSyncScheduler::create(executor_, runtimes_, periodicSave(), nullptr);
    auto scheduling = test::startOn(executor_, [&] { return scheduler_->schedule(scheduled, store_); });
    ASSERT_TRUE(scheduler_->isScheduled(id_));
  }

  [[nodiscard]] nlohmann::json stateFile() const {
    return nlohmann::json::parse(test::readFile(container_ / SyncContainerLayout::kStateFile));
  }
  // "absent", "present", or "failed" (present with a failure note).
  [[nodiscard]] std::string marker(std::string_view name) const {
    const fs::path file = container_ / name;
    if (!fs::exists(file)) return "absent";
    const auto read = JSONFileStore<PendingSyncMarker>().read(file);
    // A marker that cannot be read as a note counts as present, since the file is there and only a
    // readable failure makes it failed.
    return read && read->failure ? "failed" : "present";
  }
  [[nodiscard]] std::vector<std::string> errorLines() const {
    std::vector<std::string> lines;
    for (const auto& line : logger_->lines()) {
      if (line.severity == LogSeverity::error) lines.push_back(line.message);
    }
    return lines;
  }

  // The keys are not written to the file: env_auth makes rclone take them from its environment.
  // Path style keeps the bucket in the path, as a bucket name cannot be put in front of a numeric
  // loopback host.
  void writeRemote(const std::string& name, const std::string& endpoint) const {
    test::writeFile(dir_ / "rclone.conf", "[" + name + "]\ntype = s3\nprovider = Other\nenv_auth = true\nendpoint = " +
                                              endpoint + "\nforce_path_style = true\n");
  }
  // The name has to be the section writeRemote wrote. Bucket and path together give vols/work, the
  // path the remote test lists.
  [[nodiscard]] static VolumeOptions remoteOptions(const std::string& name) {
    VolumeOptions options;
    options.useRemoteStorage = true;
    options.remoteStorage = RemoteVolumeConfiguration{"s3-compatible", name, {{"bucket", "vols"}, {"path", "work"}}};
    return options;
  }

  // Members are destroyed from the last to the first. The folder therefore goes after mounts_,
  // which has to take the tmpfs off it, and the scheduler goes first, while the executor and the
  // stores it uses still exist.
  test::TempDir dir_{"periodic-real"};
  std::map<std::string, std::string> credentials_{{"access_key_id", "periodic"}, {"secret_access_key", "secret"}};
  test::TmpfsMounts mounts_;
  Uuid id_ = Uuid::random();
  std::optional<fs::path> rclone_;
  RCloneCapabilities capabilities_;
  fs::path container_;
  fs::path mountPath_;
  async::ManualExecutor executor_;
  std::shared_ptr<VolumeRuntimeStore> runtimes_ = std::make_shared<VolumeRuntimeStore>();
  std::shared_ptr<test::FakeVolumeStore> store_ = std::make_shared<test::FakeVolumeStore>();
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<PeriodicSyncScheduler> scheduler_;
};

// Two firings in a row: the first has to create the snapshot and its record, the second has to
// carry over changes, a deletion among them.
TEST_F(PeriodicSaveReal, EachFiringSavesTheVolumeIntoItsSnapshotAndRecordsIt) {
  // A file at the top, a larger binary one two folders down and a name with a space and a letter
  // outside ASCII, so that paths are tested on their way through rclone's arguments.
  const std::map<std::string, std::string> content{{"notes.txt", "first\n"},
                           {"deep/er/data.bin", std::string(200000, '\x7f')},
                           {"with space é.txt", "unicode"}};
  test::writeTree(mountPath_, content);
  scheduleMounted(volume());

  // The expectations below follow at once, so they rely on the rclone run having ended when
  // advance returns.
  Log::withSwappedSharedLog(logger_, [&] { executor_.advance(1min); });
  EXPECT_EQ(test::treeOf(container_ / SyncContainerLayout::kSnapshotFolder), test::treeOf(mountPath_));
  EXPECT_EQ(runtimes_->runtime(id_).mountState, MountState::mounted());
  EXPECT_FALSE(scheduler_->isSyncing(id_));
  EXPECT_TRUE(errorLines().empty());

  const nlohmann::json state = stateFile();
  EXPECT_EQ(state["schemaVersion"], 1);
  EXPECT_EQ(state["volumeID"], id_.string());
  EXPECT_EQ(state["volumeName"], "Work");
  EXPECT_EQ(state["lastSyncSource"], "periodic");
  EXPECT_TRUE(state.contains("lastSyncDate"));
  // The place of the save is recorded only for a volume with remote storage; compare the two tests
  // with a remote, which expect local and remote here.
  EXPECT_FALSE(state.contains("lastSyncLocation"));
  EXPECT_FALSE(state.contains("lastSyncRemote"));
  // The save's marker is gone; the restore marker stays while the folder behind the volume is
  // older than the saved copy, so a lost RAM copy is restored from the snapshot, never the folder.
  EXPECT_EQ(marker(SyncContainerLayout::kSavePendingFile), "absent");
  EXPECT_EQ(marker(SyncContainerLayout::kRestorePendingFile), "present");

  // The next firing carries a deletion and an edit; the volume stays mounted throughout.
  fs::remove(mountPath_ / "notes.txt");
  test::writeFile(mountPath_ / "deep" / "er" / "data.bin", "changed");
  Log::withSwappedSharedLog(logger_, [&] { executor_.advance(1min); });
  // Equal trees after the deletion show that the snapshot mirrors the volume: a plain copy would
  // have kept notes.txt.
  EXPECT_EQ(test::treeOf(container_ / SyncContainerLayout::kSnapshotFolder), test::treeOf(mountPath_));
  EXPECT_TRUE(test::TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(marker(SyncContainerLayout::kSavePendingFile), "absent");
  EXPECT_TRUE(errorLines().empty());
}

// The save blocks the test's thread inside advance, so a second thread watches for rclone and asks
// for the cancellation. The save must then leave no rclone behind, an unchanged snapshot and a
// marker with the failure.
TEST_F(PeriodicSaveReal, ASaveCancelledMidTransferStopsRcloneAndRecordsTheFailure) {
  // Enough small files that rclone needs a few seconds for them.
  for (int folder = 0; folder < 40; ++folder) {
    for (int file = 0; file < 500; ++file) {
      // 40 folders of 500 files make 20000 files of 2048 bytes, about 39 MiB, well inside the 256
      // MB tmpfs. It is the number of files that takes rclone time, not their size.
      test::writeFile(mountPath_ / ("f" + std::to_string(folder)) / ("file-" + std::to_string(file)),
                      std::string(2048, static_cast<char>('a' + file % 26)));
    }
  }
  // What an earlier save left in the snapshot.
  test::writeFile(container_ / SyncContainerLayout::kSnapshotFolder / "earlier.txt", "saved before");
  // Taken before the save, to compare with what is left after the cancellation.
  const auto before = test::treeOf(container_ / SyncContainerLayout::kSnapshotFolder);
  scheduleMounted(volume());

  const std::string needle = dir_.path().string();
  // Written by the canceller and read by the test's thread, hence atomic.
  std::atomic<bool> cancelledWhileRunning = false;
  std::thread canceller([&] {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Waits at most 60 s for rclone to appear, so a save that never starts it ends in the
    // assertion below and not in an endless loop.
    while (rclonesMentioning(needle).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    // Gives rclone time to get into the transfer, so the cancellation does not fall into its
    // start.
    std::this_thread::sleep_for(300ms);
    // Noted just before the cancellation. Had rclone already finished, the expectations below
    // would say nothing about a cancelled save.
    cancelledWhileRunning = !rclonesMentioning(needle).empty();
    // Posted and not called here, so the scheduler is used on the thread that runs the executor
    // and not on this one.
    executor_.post([&] {
      auto cancelling = async::start(executor_, [&] { return scheduler_->cancel(id_); });
      (void)cancelling;
    });
  });
  const auto started = std::chrono::steady_clock::now();
  Log::withSwappedSharedLog(logger_, [&] { executor_.advance(1min); });
  // The thread uses locals of this test and writes the flag, so it has to end before either is
  // looked at.
  canceller.join();
  std::cout << "cancelled save took " << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
            << " s\n";

  ASSERT_TRUE(cancelledWhileRunning) << "rclone ended before the cancellation: make the tree larger";
  EXPECT_TRUE(rclonesMentioning(needle).empty());
  EXPECT_EQ(marker(SyncContainerLayout::kSavePendingFile), "failed");
  // No earlier save wrote a state file, so its absence shows that a cancelled save is not recorded
  // as done.
  EXPECT_FALSE(fs::exists(container_ / SyncContainerLayout::kStateFile));
  // The journal put the snapshot back as it was.
  EXPECT_EQ(test::treeOf(container_ / SyncContainerLayout::kSnapshotFolder), before);
  EXPECT_EQ(runtimes_->runtime(id_).mountState, MountState::mounted());
  // Cancelling ends the schedule as well as the running save, so no later firing follows.
  EXPECT_FALSE(scheduler_->isScheduled(id_));
  EXPECT_FALSE(scheduler_->isSyncing(id_));
  // A cancellation is no failure of the save.
  for (const auto& line : errorLines()) EXPECT_THAT(line, Not(HasSubstr("Periodic sync failed")));
}

TEST_F(PeriodicSaveReal, ARemoteThatRefusesConnectionsIsReplacedByTheLocalSnapshot) {
  // Lives to the end of the test, so the port stays closed to connections for the whole save.
  const RefusingPort closed;
  writeRemote("periodic-offline", "http://127.0.0.1:" + std::to_string(closed.port()));
  test::writeTree(mountPath_, {{"notes.txt", "kept safe\n"}, {"deep/a.txt", "a"}});
  scheduleMounted(volume(remoteOptions("periodic-offline")));

  const auto started = std::chrono::steady_clock::now();
  Log::withSwappedSharedLog(logger_, [&] { executor_.advance(1min); });
  // Only printed: the real time depends on how long rclone keeps trying, so nothing is expected of
  // it.
  std::cout << "save against the closed port took "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";

  // The whole content is in the local snapshot even though the volume is set up for remote
  // storage.
  EXPECT_EQ(test::treeOf(container_ / SyncContainerLayout::kSnapshotFolder), test::treeOf(mountPath_));
  const nlohmann::json state = stateFile();
  EXPECT_EQ(state["lastSyncSource"], "periodic");
  // Says local and names no remote, so the record tells where the latest copy really is.
  EXPECT_EQ(state["lastSyncLocation"], "local");
  EXPECT_FALSE(state.contains("lastSyncRemote"));
  EXPECT_EQ(marker(SyncContainerLayout::kSavePendingFile), "absent");
  EXPECT_EQ(runtimes_->runtime(id_).mountState, MountState::mounted());
  // The runner logs the refused run; the save itself succeeded.
  for (const auto& line : errorLines()) EXPECT_THAT(line, Not(HasSubstr("Periodic sync failed")));
}

TEST_F(PeriodicSaveReal, ASaveThatReachesTheRemoteRecordsItAndDropsTheLeftoverSnapshotAfterwards) {
  if (!test::s3rverInstalled()) GTEST_SKIP() << "s3rver is not installed (npm install)";
  const test::S3Server server(dir_ / "s3", dir_ / "s3rver.log", {"vols"});
  // Has to come before scheduleMounted, which builds the save with a copy of these credentials.
  credentials_ = {{"access_key_id", test::kS3rverAccessKey}, {"secret_access_key", test::kS3rverSecretKey}};
  writeRemote("periodic-s3", server.endpoint());
  // A snapshot an earlier save fell back to while the remote was away.
  test::writeFile(container_ / SyncContainerLayout::kSnapshotFolder / "old.txt", "from the fallback");
  test::writeTree(mountPath_, {{"notes.txt", "to the bucket\n"}, {"deep/a.txt", "a"}});
  scheduleMounted(volume(remoteOptions("periodic-s3")));

  Log::withSwappedSharedLog(logger_, [&] { executor_.advance(1min); });

  const nlohmann::json state = stateFile();
  EXPECT_EQ(state["lastSyncSource"], "periodic");
  EXPECT_EQ(state["lastSyncLocation"], "remote");
  EXPECT_EQ(state["lastSyncRemote"]["remoteName"], "periodic-s3");
  EXPECT_THAT(state["lastSyncRemote"]["path"].get<std::string>(), HasSubstr("vols/work"));
  // Once the remote has the content, the older local copy must go, or two different saved states
  // would exist side by side.
  EXPECT_FALSE(fs::exists(container_ / SyncContainerLayout::kSnapshotFolder));
  EXPECT_EQ(marker(SyncContainerLayout::kSavePendingFile), "absent");
  EXPECT_EQ(runtimes_->runtime(id_).mountState, MountState::mounted());

  // The bucket is listed by an rclone run of the test's own, so the proof does not rest on what
  // the save wrote about itself.
  const auto target = StorageTarget::rcloneRemote("periodic-s3", "vols/work", credentials_, dir_ / "rclone.conf");
  std::map<std::string, std::string> environment;
  for (const auto& entry : RCloneRunner::childEnvironment({}, target, target)) {
    // Each entry reads NAME=value and is split at the first equals sign only, since a value may
    // contain more of them.
    environment[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  std::vector<std::string> listing{rclone_->string(), "lsf", "-R", "--files-only", target.rcloneString()};
  for (const auto& flag : target.configArguments()) listing.push_back(flag);
  // The credentials reach rclone through this environment; without it the listing could not sign
  // in.
  const auto listed = test::runProcess(listing, environment);
  EXPECT_EQ(listed.status, 0) << listed.err;
  // Beside the content, the record of the save (which volume saved there).
  EXPECT_EQ(listed.out, ".tolvane-save.json\ndeep/a.txt\nnotes.txt\n");
}

}  // namespace
}  // namespace tolvane::app
