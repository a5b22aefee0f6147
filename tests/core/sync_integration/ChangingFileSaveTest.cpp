// A file a program keeps appending to while the volume is saved (a log): the save takes it as it
// reads once the rest is done, so the saved copy holds at least what was written before the save
// began, at an unmount and at a periodic save alike. Only when it is refused a second time does the
// save count as partial, and then it names the file and keeps its earlier version.
#include "WorkflowsRealFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TmpfsMounts;
using test::Tree;
using test::writeFile;
using test::writeTree;

// Appends numbered lines to a file until stopped, and knows every byte it wrote.
class Appender {
 public:
  explicit Appender(fs::path file) : file_(std::move(file)) {
    written_ = readFile(file_);
    thread_ = std::thread([this] { run(); });
  }
  ~Appender() { stop(); }
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  void stop() {
    stopped_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // How much is in the file now.
  [[nodiscard]] std::size_t size() {
    std::lock_guard guard(mutex_);
    return written_.size();
  }
  [[nodiscard]] std::string written() {
    std::lock_guard guard(mutex_);
    return written_;
  }

 private:
  void run() {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    for (int line = 0; !stopped_; ++line) {
      const std::string text = "line " + std::to_string(line) + std::string(400, '.') + "\n";
      {
        std::lock_guard guard(mutex_);
        if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) written_ += text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fd);
  }

  fs::path file_;
  std::mutex mutex_;
  std::string written_;
  std::atomic<bool> stopped_ = false;
  std::thread thread_;
};

class ChangingFileSave : public test::WorkflowsReal {
 protected:
  // A mounted volume with a few files and a 50 MB log, saved once.
  void mountedWithALog() {
    writeTree(mountPath_, {{"notes.txt", "notes"}, {"sub/", ""}, {"sub/b.txt", "b"}});
    writeFile(mountPath_ / "growing.log", std::string(50 << 20, 'x'));
    remountWorkflow().execute(volume(), mountAction(256), unmountAction());
    ASSERT_EQ(fs::file_size(snapshot_ / "growing.log"), 50u << 20);
  }
  // The unmount of a volume a program still writes into: the forced, lazy form.
  [[nodiscard]] SaveToStorageWorkflow::VolumeAction detach() {
    return [this](const Volume& v) { mounts_.unmountIfMounted(v.mountPath()); };
  }
  // The saved log is a prefix of what was written, and at least as long as `before`.
  static void holdsAtLeast(const fs::path& saved, const std::string& written, std::size_t before) {
    const std::string content = readFile(saved);
    EXPECT_GE(content.size(), before);
    EXPECT_TRUE(written.compare(0, content.size(), content) == 0) << "not what was written";
  }
};

TEST_F(ChangingFileSave, AnUnmountSaveTakesTheLogAsItReadsOnceTheRestIsDone) {
  mountedWithALog();
  writeFile(mountPath_ / "notes.txt", "changed before the unmount");
  Appender appender(mountPath_ / "growing.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::size_t before = appender.size();
  EXPECT_NO_THROW(saveWorkflow().execute(volume(), detach()));
  const std::string written = appender.written();
  appender.stop();
  holdsAtLeast(snapshot_ / "growing.log", written, before);
  holdsAtLeast(mountPath_ / "growing.log", written, before);
  EXPECT_EQ(readFile(snapshot_ / "notes.txt"), "changed before the unmount");
  EXPECT_EQ(markers(), "save=absent restore=absent");
}

TEST_F(ChangingFileSave, APeriodicSaveTakesTheLogAsItReadsOnceTheRestIsDone) {
  mountedWithALog();
  Appender appender(mountPath_ / "growing.log");
  for (int save = 0; save < 2; ++save) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t before = appender.size();
    const auto uploaded = saveWorkflow().upload(volume(), PendingSyncMarker::Trigger::periodic);
    EXPECT_TRUE(uploaded.keptEarlierVersion.empty());
    holdsAtLeast(snapshot_ / "growing.log", appender.written(), before);
  }
}

// An rclone that refuses the log the second time too: the save still ends (the volume unmounted,
// the rest saved and copied back), as a partial one that names the log, whose saved copy stays as
// the earlier save left it.
TEST_F(ChangingFileSave, ALogRefusedTwiceKeepsItsEarlierVersionAndTheSaveSaysSo) {
  mountedWithALog();
  const fs::path refusal = dir_ / "refusal";
  writeFile(
      refusal,
      R"j({"level":"error","msg":"Failed to copy: can't copy - source file is being updated","object":"growing.log"})j"
      "\n");
  test::writeScript(wrapper_, "printf '%s\\n' \"$1\" >> '" + calls_.string() +
                                  "'\ncase \"$*\" in *--local-no-check-updated*) cat '" + refusal.string() +
                                  "' >&2; exit 6;; esac\nexec '" + rclone_->string() + "' \"$@\"");
  writeFile(mountPath_ / "notes.txt", "changed before the unmount");
  Appender appender(mountPath_ / "growing.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  try {
    saveWorkflow().execute(volume(), detach());
    ADD_FAILURE() << "the save counted as whole";
  } catch (const SyncError& error) {
    EXPECT_EQ(error, SyncError::changingFilesKept({"growing.log"}));
    EXPECT_EQ(error.errorDescription(),
              "The save is partial: 1 file kept its earlier version: growing.log. It kept changing while it was "
              "saved, so the saved copy has the version an earlier save left; everything else was saved.");
  }
  appender.stop();
  EXPECT_FALSE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_EQ(readFile(snapshot_ / "growing.log"), std::string(50 << 20, 'x'));
  EXPECT_EQ(readFile(snapshot_ / "notes.txt"), "changed before the unmount");
  EXPECT_EQ(readFile(mountPath_ / "notes.txt"), "changed before the unmount");
  EXPECT_EQ(markers(), "save=absent restore=absent");
}

}  // namespace
}  // namespace tolvane
