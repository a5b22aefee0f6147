// The runner's copy of a file that changed while rclone read it, made in a moment when the file
// stays still: whole, with the mode bits a transfer carries and the modification time the file had,
// never through a symbolic link, never torn, and within its bounds.
#include "core/rclone/StillCopy.h"

#include "core/rclone/RCloneArguments.h"
#include "support/RCloneTestSupport.h"
#include "util/OperationCancelled.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using Clock = std::chrono::steady_clock;

Clock::time_point inASecond() { return Clock::now() + std::chrono::seconds(1); }

TEST(StillCopy, CopiesAStillFileWholeWithItsModeAndTimeFromAnyPathOfTheFolder) {
  TempDir dir;
  const fs::path folder = dir / "volume";
  const fs::path to = dir / "snapshot" / "sub" / "big.bin";
  writeFile(folder / "sub" / "big.bin", "as it is now");
  writeFile(to, "what was read while it changed");
  ASSERT_EQ(::chmod((folder / "sub" / "big.bin").c_str(), 04640), 0);
  const timespec times[2] = {{1'600'000'000, 5}, {1'600'000'000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "sub" / "big.bin").c_str(), times, 0), 0);
  const int held = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);

  // The folder as an absolute path, as a descriptor a save job holds, and relative to here.
  for (const fs::path& root :
       {folder, fs::path("/proc/self/fd/" + std::to_string(held)), fs::relative(folder, fs::current_path())}) {
    SCOPED_TRACE(root.string());
    fs::remove(to);
    EXPECT_EQ(copyWhileStill(root, "sub/big.bin", to, 5, inASecond(), {}), StillCopyResult::copied);
    EXPECT_EQ(readFile(to), "as it is now");
    struct stat copied {};
    ASSERT_EQ(::stat(to.c_str(), &copied), 0);
    EXPECT_EQ(copied.st_mode & 07777, 0640u) << "set-user-ID is never carried";
    EXPECT_EQ(copied.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(copied.st_mtim.tv_nsec, 123456789);
    EXPECT_FALSE(fs::exists(to.string() + std::string(RCloneArguments::partialSuffix)));
  }
  ::close(held);
}

// Only a regular file of the folder, reached without a symbolic link, is copied; for anything else
// nothing is written.
TEST(StillCopy, NoLinkIsFollowedAndNothingButARegularFileIsCopied) {
  TempDir dir;
  const fs::path folder = dir / "volume";
  writeFile(dir / "elsewhere" / "secret", "not the volume's");
  fs::create_directories(folder / "dir");
  fs::create_symlink(dir / "elsewhere" / "secret", folder / "link");
  fs::create_directory_symlink(dir / "elsewhere", folder / "linked-dir");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* file;
    StillCopyResult expected;
  };
  const Case cases[] = {
      {"link", StillCopyResult::notAFile},
      {"linked-dir/secret", StillCopyResult::notAFile},
      {"dir", StillCopyResult::notAFile},
      {"fifo", StillCopyResult::notAFile},
      {"gone", StillCopyResult::notAFile},
      {"../elsewhere/secret", StillCopyResult::notAFile},
      {"dir/../../elsewhere/secret", StillCopyResult::notAFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path to = dir / "snapshot" / "copy";
    fs::create_directories(to.parent_path());
    EXPECT_EQ(copyWhileStill(folder, c.file, to, 5, inASecond(), {}), c.expected);
    EXPECT_FALSE(fs::exists(to));
    EXPECT_FALSE(fs::exists(to.string() + std::string(RCloneArguments::partialSuffix)));
  }
}

// A program rewrites the file in place without a pause, one whole version a call: a try that sees a
// change gives up, so what is kept, when anything is (the program may be kept from the processor
// long enough for the file to rest), is one whole version. Every call ends within its bound.
TEST(StillCopy, AFileThatKeepsChangingIsNeverCopiedTornAndTheTriesEndInTime) {
  TempDir dir;
  const fs::path file = dir / "volume" / "big.bin";
  const std::string first(64 * 1024, 'a');
  const std::string second(64 * 1024, 'b');
  writeFile(file, first);
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    for (int round = 0; fd >= 0 && !stop; ++round) {
      const std::string& version = round % 2 == 0 ? second : first;
      if (::pwrite(fd, version.data(), version.size(), 0) < 0) break;
    }
    if (fd >= 0) ::close(fd);
  });
  int neverStill = 0;
  const fs::path to = dir / "snapshot" / "big.bin";
  fs::create_directories(to.parent_path());
  for (int call = 0; call < 20; ++call) {
    fs::remove(to);
    const auto began = Clock::now();
    const auto result = copyWhileStill(dir / "volume", "big.bin", to, 1000, began + std::chrono::milliseconds(100), {});
    // The bound, with room for a slow machine.
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(2));
    EXPECT_FALSE(fs::exists(to.string() + std::string(RCloneArguments::partialSuffix)));
    if (result == StillCopyResult::neverStill) {
      ++neverStill;
      EXPECT_FALSE(fs::exists(to));
    } else {
      ASSERT_EQ(result, StillCopyResult::copied);
      const std::string copied = readFile(to);
      EXPECT_TRUE(copied == first || copied == second) << "a torn copy of " << copied.size() << " bytes";
    }
  }
  stop = true;
  writer.join();
  std::cout << neverStill << " of 20 calls found the file never still\n";
}

// A program that empties a file to write it again, or writes a large one in many calls, may be kept
// from the processor between two of them: a file rests as long as one of the size it was read at
// (10 ms a megabyte), and an empty one 100 ms at least, before it counts as still.
TEST(StillCopy, AFileRestsAsLongAsTheSizeItWasReadAtAndAnEmptyOneLonger) {
  TempDir dir;
  const fs::path to = dir / "snapshot" / "big.bin";
  fs::create_directories(to.parent_path());
  const auto within = [](int milliseconds) { return Clock::now() + std::chrono::milliseconds(milliseconds); };
  struct Case {
    const char* name;
    std::string content;
    std::uintmax_t readAt;
    int withinMilliseconds;
    StillCopyResult expected;
  };
  const Case cases[] = {
      {"small, read small", "small", 5, 60, StillCopyResult::copied},
      {"small now, read at 50 MB", "small", 50 << 20, 60, StillCopyResult::neverStill},
      {"small now, read at 50 MB, given the time", "small", 50 << 20, 900, StillCopyResult::copied},
      {"empty", "", 0, 60, StillCopyResult::neverStill},
      {"empty, given the time", "", 0, 400, StillCopyResult::copied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "volume" / "big.bin", c.content);
    fs::remove(to);
    EXPECT_EQ(copyWhileStill(dir / "volume", "big.bin", to, 5, within(c.withinMilliseconds), {}, c.readAt), c.expected);
    EXPECT_EQ(fs::exists(to), c.expected == StillCopyResult::copied);
    if (c.expected == StillCopyResult::copied) {
      EXPECT_EQ(readFile(to), c.content);
    }
  }
}

TEST(StillCopy, NoTryBeginsOutsideTheBoundsAndAStopRequestEndsThem) {
  TempDir dir;
  writeFile(dir / "volume" / "big.bin", "still");
  const fs::path to = dir / "snapshot" / "big.bin";
  fs::create_directories(to.parent_path());
  EXPECT_EQ(copyWhileStill(dir / "volume", "big.bin", to, 0, inASecond(), {}), StillCopyResult::neverStill);
  EXPECT_EQ(copyWhileStill(dir / "volume", "big.bin", to, 5, Clock::now(), {}), StillCopyResult::neverStill);
  StillCopies spent({.tries = 5, .perFile = std::chrono::milliseconds(1000), .perTransfer = {}}, {});
  EXPECT_EQ(spent.copy(dir / "volume", "big.bin", to), StillCopyResult::neverStill);
  EXPECT_FALSE(fs::exists(to));

  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW((void)copyWhileStill(dir / "volume", "big.bin", to, 5, inASecond(), stop.get_token()),
               OperationCancelled);
  EXPECT_FALSE(fs::exists(to));

  StillCopies copies({}, {});
  EXPECT_EQ(copies.copy(dir / "volume", "big.bin", to), StillCopyResult::copied);
  EXPECT_EQ(copies.copied(), 1);
  EXPECT_EQ(readFile(to), "still");
}

}  // namespace
}  // namespace tolvane
