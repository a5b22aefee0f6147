/*
 * Runs the external unmount save job against fakes and checks its exit status, last log line,
 * recorded events and the unmount time left in the repository. The fixture's fake collaborators
 * append to one event list, so a test can compare the order of the steps and see how far a failed
 * run got. Each fake reads its switch from the fixture when called, so a test first sets up, then
 * flips switches, then calls run(). The last tests leave the fakes behind: two call the job's own
 * source and folder checks on real files and mounts, and one forks a second process that holds the
 * volume's claim.
 */
#include "helper/ExternalUnmountSaveJob.h"

#include "core/errors/SyncError.h"

#include "core/mounting/VolumeUnmountClaimStore.h"
#include "core/persistence/InMemoryVolumeRepository.h"
#include "support/RecordingLogger.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tolvane::helper {
namespace {

namespace fs = std::filesystem;

// A save job with fakes around it: the repository in memory (shared with the test), the data
// directory a temporary folder with the real claim lock files.
class SaveJob : public ::testing::Test {
 public:
  // Also called by hand in the middle of tests, so it puts back each switch, the log, the
  // repository and the collaborators. volume_ and request_ are not reset: the volume id stays the
  // same across rounds, and a sourceDescriptor set once stays set.
  void SetUp() override {
    // mkdtemp writes the generated name into its argument, so this has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/tolvane-savejob.XXXXXX";
    root_ = ::mkdtemp(pattern);
    dropSucceeds_ = true;
    mounted_ = true;
    saveError_.reset();
    events_.clear();
    logger_ = std::make_shared<RecordingLogger>();
    repository_ = std::make_shared<InMemoryVolumeRepository>(std::vector<Volume>{volume_});
    sourceProblem_.reset();
    folderProblem_.reset();
    c_ = ExternalUnmountSaveJob::Collaborators{
        .dropPrivileges = [this](const ConsoleUser&) { return dropSucceeds_; },
        .dataDirectory = [this] { return root_; },
        .repository = [this](const std::string&) -> std::unique_ptr<VolumeRepository> {
          // The job wants a repository it owns, while the test has to look at the stored volumes
          // afterwards. This wrapper can be destroyed with the job's unique_ptr; the shared inner
          // repository keeps what was saved.
          struct Shared final : VolumeRepository {
            std::shared_ptr<InMemoryVolumeRepository> inner;
            Volumes load() override { return inner->load(); }
            void save(const Volumes& v) override { inner->save(v); }
            std::optional<Timestamp> lastModifiedTimestamp() override { return inner->lastModifiedTimestamp(); }
          };
          auto shared = std::make_unique<Shared>();
          shared->inner = repository_;
          return shared;
        },
        .isMountPoint = [this](const std::string&) { return mounted_; },
        .save =
            [this](const ExternalUnmountSaveRequest& request, const std::string&, const Volume& v,
                   const ExternalUnmountSaveJob::VolumeAction& unmount) {
              // The descriptor becomes part of the event, so "save from 3" proves which source the
              // job handed on, and a plain "save" proves it handed on none.
              events_.push_back(request.sourceDescriptor ? "save from " + std::to_string(*request.sourceDescriptor)
                                                         : "save");
              // Thrown before the callback runs, so a failed save leaves no "unmount" event
              // behind.
              if (saveError_) throw std::runtime_error(*saveError_);
              // Calls whatever action the job passed in. "unmount" is recorded only if that action
              // reaches the unmount collaborator, which is how the tests tell a normal save from a
              // detached one.
              unmount(v);
            },
        .unmount = [this](const Volume&) { events_.push_back("unmount"); },
        .sourceProblem =
            [this](int descriptor) {
              events_.push_back("check source " + std::to_string(descriptor));
              return sourceProblem_;
            },
        .checkFolder =
            [this](const Volume&) {
              events_.push_back("check folder");
              if (folderProblem_) throw FolderUnavailable(*folderProblem_);
            },
        .now = [] { return Timestamp{std::chrono::milliseconds(1'700'000'000'000)}; }};
  }
  // Tests that call this themselves get it a second time from the test framework; remove_all on a
  // path that is already gone does nothing.
  void TearDown() override { fs::remove_all(root_); }

  int run() {
    return Log::withSwappedSharedLog(logger_, [&] { return ExternalUnmountSaveJob::run(request_, c_); });
  }
  [[nodiscard]] std::string lastLine() const {
    const auto lines = logger_->lines();
    return lines.empty() ? "" : lines.back().message;
  }
  [[nodiscard]] std::string lockFile() const { return VolumeUnmountClaimStore(root_, ClaimRole::helperJob).lockFilePath(volume_.id()); }

  std::string root_;
  Volume volume_{Uuid::random(), VolumeSize{16, SizeUnit::MB}, "/home/someone/Work"};
  // Takes its id from volume_, so it must stay declared after it: members are initialised in
  // declaration order.
  ExternalUnmountSaveRequest request_{{"someone", 501, 20, "/home/someone"}, volume_.id(), "/usr/bin/rclone"};
  std::shared_ptr<InMemoryVolumeRepository> repository_;
  ExternalUnmountSaveJob::Collaborators c_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::vector<std::string> events_;
  bool dropSucceeds_ = true;
  bool mounted_ = true;
  std::optional<std::string> saveError_;
  std::optional<std::string> sourceProblem_;
  std::optional<std::string> folderProblem_;
};

TEST_F(SaveJob, SavesUnmountsRecordsTheTimeAndLeavesNoLockFile) {
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"save", "unmount"}));
  EXPECT_EQ(lastLine(), "Saved and unmounted /home/someone/Work");
  // The expected time is the fixed value of the fake clock, so the stored time must have come from
  // the job's now collaborator.
  EXPECT_EQ(repository_->load().at(0).unmountedAt, Timestamp{std::chrono::milliseconds(1'700'000'000'000)});
  EXPECT_FALSE(fs::exists(lockFile()));
}

TEST_F(SaveJob, StatusesOfTheWaysOut) {
  struct Case {
    std::string name;
    std::function<void(SaveJob&)> setUp;
    int status;
    std::string line;
  };
  // The expected lines are built once, before the loop. They stay valid because SetUp keeps the
  // same volume_, and with it the same id and path.
  const std::vector<Case> cases = {
      {.name = "privilege drop failed",
       .setUp = [](SaveJob& t) { t.dropSucceeds_ = false; },
       .status = 78,
       .line = "Privilege drop to someone failed"},
      {.name = "not in the repository",
       .setUp = [](SaveJob& t) { t.repository_->save({}); },
       .status = 0,
       .line = "Volume " + volume_.id().string() + " not found in the repository"},
      {.name = "already unmounted",
       .setUp = [](SaveJob& t) { t.mounted_ = false; },
       .status = 0,
       .line = "/home/someone/Work is already unmounted"},
      {.name = "save failed",
       .setUp = [](SaveJob& t) { t.saveError_ = "umount failed for /home/someone/Work"; },
       .status = 1,
       .line = "Save failed for /home/someone/Work: umount failed for /home/someone/Work"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the case's own setUp, which would otherwise be overwritten by the reset.
    SetUp();
    c.setUp(*this);
    EXPECT_EQ(run(), c.status);
    EXPECT_EQ(lastLine(), c.line);
    // The claim is released on every way out: another store can take it.
    VolumeUnmountClaimStore other(root_, ClaimRole::app);
    EXPECT_EQ(other.claim(volume_.id()), ClaimOutcome::acquired());
    other.release(volume_.id());
    TearDown();
  }
}

// The helper's stop save follows the save's rule: files that changed while it read them kept their
// earlier version, were saved as they read, or grew while it read them; the rest was saved,
// unmounted and copied back. It counts as done and names them; a copy back that failed stays a
// failure of the job.
TEST_F(SaveJob, FilesThatKeptChangingLeaveASaveThatNamesThem) {
  // Replaces the save fake with one that unmounts first and throws afterwards, so the error
  // reports on a save that already ran to its end. SetUp rebuilds c_, so this has to be called
  // again after each SetUp.
  const auto savingThen = [this](SyncError error) {
    c_.save = [this, error](const ExternalUnmountSaveRequest&, const std::string&, const Volume& v,
                            const ExternalUnmountSaveJob::VolumeAction& unmount) {
      events_.push_back("save");
      unmount(v);
      throw error;
    };
  };
  // The three lists come out in this order in the message below: kept its earlier version, saved
  // while it changed, grew while it was saved.
  savingThen(SyncError::changingFiles({{"notes.txt"}, {"big.bin"}, {"growing.log"}}));
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"save", "unmount"}));
  const auto lines = logger_->lines();
  // An assertion that stops the test, because with fewer than two lines the index size() - 2 would
  // wrap around.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].message,
            "Saved /home/someone/Work (partial save: 1 file kept its earlier version: notes.txt; 1 file saved while "
            "it changed, may be incomplete: big.bin; 1 file grew while it was saved: growing.log)");
  EXPECT_EQ(lastLine(), "Saved and unmounted /home/someone/Work");
  EXPECT_TRUE(repository_->load().at(0).unmountedAt);

  TearDown();
  SetUp();
  savingThen(SyncError::partialSave("disk full", {{"growing.log"}, {}}));
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(lastLine().starts_with("Save failed for /home/someone/Work: ")) << lastLine();
  // The unmount action did run here, yet no time is recorded: the stored time depends on the save
  // counting as done, not on the unmount alone.
  EXPECT_FALSE(repository_->load().at(0).unmountedAt);
}

// A volume that could not be put back on its path: saved from the detached mount the job inherited,
// whether or not its path is a mount point now, and never unmounted.
TEST_F(SaveJob, SavesFromTheDetachedMountWithoutTouchingTheMountPath) {
  request_.sourceDescriptor = kSaveSourceDescriptor;
  // Without a source descriptor this would end the job early as "already unmounted"; with one, the
  // save still has to happen.
  mounted_ = false;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"check source 3", "save from 3", "check folder"}));
  EXPECT_EQ(lastLine(), "Saved /home/someone/Work from its detached volume");
  EXPECT_EQ(repository_->load().at(0).unmountedAt, Timestamp{std::chrono::milliseconds(1'700'000'000'000)});
  EXPECT_FALSE(fs::exists(lockFile()));

  // Something mounted on the path now is left alone too.
  SetUp();
  // SetUp has set mounted_ back to true, so this second round covers a path that is a mount point.
  request_.sourceDescriptor = kSaveSourceDescriptor;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "unmount"), 0);
  TearDown();
}

TEST_F(SaveJob, StatusesOfTheWaysOutOfASaveFromADetachedMount) {
  struct Case {
    std::string name;
    std::function<void(SaveJob&)> setUp;
    int status;
    std::string line;
    // Shows where the job stopped: a bad source ends it before the save, and a failed save ends it
    // before the folder check.
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {.name = "the source is no tmpfs directory",
       .setUp = [](SaveJob& t) { t.sourceProblem_ = "descriptor 3 is not on a tmpfs"; },
       .status = 1,
       .line = "Cannot save /home/someone/Work from its detached volume: descriptor 3 is not on a tmpfs",
       .events = {"check source 3"}},
      {.name = "the folder cannot take the content back",
       .setUp = [](SaveJob& t) { t.folderProblem_ = "something else is mounted on /home/someone/Work"; },
       .status = 1,
       .line =
           "Saved /home/someone/Work from its detached volume, but the folder cannot take it back (something else is "
           "mounted on /home/someone/Work); the next mount restores the saved copy",
       .events = {"check source 3", "save from 3", "check folder"}},
      {.name = "the save failed",
       .setUp = [](SaveJob& t) { t.saveError_ = "rclone failed"; },
       .status = 1,
       .line = "Save failed for /home/someone/Work: rclone failed",
       .events = {"check source 3", "save from 3"}},
      // Nothing saved: the daemon must keep the detached content.
      {.name = "the volume is not in the repository",
       .setUp = [](SaveJob& t) { t.repository_->save({}); },
       .status = 1,
       .line = "Volume " + volume_.id().string() + " not found in the repository",
       .events = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    request_.sourceDescriptor = kSaveSourceDescriptor;
    c.setUp(*this);
    EXPECT_EQ(run(), c.status);
    EXPECT_EQ(lastLine(), c.line);
    EXPECT_EQ(events_, c.events);
    const auto stored = repository_->load();
    // The case that empties the repository has no stored volume to look at; in the others the
    // failure must leave the unmount time unset.
    if (!stored.empty()) {
      EXPECT_FALSE(stored[0].unmountedAt);
    }
    VolumeUnmountClaimStore other(root_, ClaimRole::app);
    EXPECT_EQ(other.claim(volume_.id()), ClaimOutcome::acquired());
    other.release(volume_.id());
    TearDown();
  }
}

TEST(SaveJobChecks, TheSourceMustBeADirectoryOnATmpfs) {
  char pattern[] = "/tmp/tolvane-source.XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  // The temporary stream is closed at the end of the statement, so the file is written before it
  // is opened below.
  std::ofstream(dir + "/file") << "x";
  const int file = ::open((dir + "/file").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(ExternalUnmountSaveJob::detachedSourceProblem(file), "descriptor " + std::to_string(file) + " is not a directory");
  ::close(file);
  EXPECT_TRUE(ExternalUnmountSaveJob::detachedSourceProblem(file).has_value());  // closed now
  // /proc is a directory but not a tmpfs, so it passes the first check and fails on the file
  // system type.
  const int proc = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(ExternalUnmountSaveJob::detachedSourceProblem(proc), "descriptor " + std::to_string(proc) + " is not on a tmpfs");
  ::close(proc);
  // /dev/shm is a tmpfs on these machines; the descriptor is then kept from the job's children.
  struct statfs shm {};
  if (::statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC) {
    // Opened without O_CLOEXEC on purpose: the flag found by F_GETFD below can then only have been
    // set by the check itself.
    const int tmpfs = ::open("/dev/shm", O_PATH | O_DIRECTORY);
    EXPECT_EQ(ExternalUnmountSaveJob::detachedSourceProblem(tmpfs), std::nullopt);
    EXPECT_EQ(::fcntl(tmpfs, F_GETFD), FD_CLOEXEC);
    ::close(tmpfs);
  }
  fs::remove_all(dir);
}

TEST(SaveJobChecks, OnlyAPlainFolderTakesTheContentBack) {
  char pattern[] = "/tmp/tolvane-folder.XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  fs::create_directory(dir + "/folder");
  std::ofstream(dir + "/file") << "x";
  // The link points to a folder that would be accepted by itself, so its refusal below shows that
  // the check does not follow links.
  fs::create_directory_symlink(dir + "/folder", dir + "/link");
  // Turns the check's exception into its text, with an empty string for a folder that was
  // accepted. Any other exception type escapes and fails the test.
  const auto problem = [](const std::string& path) -> std::string {
    try {
      ExternalUnmountSaveJob::checkPlainFolder(Volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, path));
      return "";
    } catch (const FolderUnavailable& error) {
      return error.what();
    }
  };
  EXPECT_EQ(problem(dir + "/folder"), "");
  EXPECT_EQ(problem(dir + "/missing"), dir + "/missing: No such file or directory");
  EXPECT_EQ(problem(dir + "/file"), dir + "/file is no longer a folder");
  EXPECT_EQ(problem(dir + "/link"), dir + "/link is no longer a folder");
  EXPECT_EQ(problem("/proc"), "something else is mounted on /proc");
  fs::remove_all(dir);
}

TEST_F(SaveJob, AVolumeClaimedByTheAppIsLeftToIt) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // A separate process plays the app, so the job meets a claim held outside its own process. The
  // child inherits root_ and volume_, and therefore claims the same volume in the same directory.
  const pid_t app = ::fork();
  if (app == 0) {
    VolumeUnmountClaimStore store(root_, ClaimRole::app);
    (void)store.claim(volume_.id());
    // Sent only after the claim call has returned. The parent's read blocks until this byte
    // arrives, so run() cannot get ahead of the claim; the child then waits in pause() with its
    // store alive until it is killed.
    [[maybe_unused]] auto w = ::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(lastLine(), "Volume claimed by app -- exiting");
  EXPECT_TRUE(events_.empty());
  // A job for a detached volume saved nothing: it fails, so the daemon keeps the content.
  request_.sourceDescriptor = kSaveSourceDescriptor;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(lastLine(), "Volume claimed by app -- exiting");
  EXPECT_TRUE(events_.empty());
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace tolvane::helper
