#include "observability/FileLogger.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readFile;
using test::writeFile;

const Seconds kNow = std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + 9h + 26min + 53s;

// Lines of 100 bytes ("line 000042 xxx…\n"); the first one shortened so the total is `size`.
std::string linesOfSize(std::size_t size) {
  std::string text;
  std::size_t index = 0;
  while (text.size() < size) {
    std::string line = "line " + std::to_string(index++);
    line.resize(99, 'x');
    text += line + "\n";
  }
  return text.substr(text.size() - size);
}

class FileLoggerTest : public ::testing::Test {
 protected:
  FileLogger::Options options() {
    FileLogger::Options result;
    result.clock = [] { return kNow; };
    result.systemLog = [this](std::string_view text) { systemLog_.emplace_back(text); };
    return result;
  }

  test::TempDir temp_{"filelogger"};
  fs::path dir_ = temp_.path();
  std::vector<std::string> systemLog_;
};

TEST_F(FileLoggerTest, CreatesFolderAndPrivateFileAndWritesLines) {
  const fs::path path = dir_ / "a" / "b" / "tolvane.log";
  const FileLogger logger(path, std::nullopt, options());
  ASSERT_TRUE(logger.isOpen());
  logger.debug("never written");
  logger.info("first");
  logger.tagged("Tag")->log(LogSeverity::warning, "second", LogPrivacy::private_, {{"b", 2}, {"a", 1}});
  logger.flush();
  EXPECT_EQ(readFile(path),
            "2025-03-14T09:26:53Z [INFO] first\n"
            "2025-03-14T09:26:53Z [WARN] [PRIVATE] [Tag] second attributes={a=1, b=2}\n");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // The folders it made are private too, whatever the umask.
  for (const fs::path& folder : {dir_ / "a", dir_ / "a" / "b"}) {
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
  }
  EXPECT_TRUE(systemLog_.empty());
}

// The log writer threads of this process, by name from the kernel's list (a sanitizer's runtime
// starts threads of its own, so all threads would not do).
std::size_t threadCount() {
  std::size_t writers = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    if (readFile(task.path() / "comm") == "tolvane-log\n") ++writers;
  }
  return writers;
}

// A command that logs nothing (most do) must not pay for starting and joining a writer thread.
TEST_F(FileLoggerTest, StartsItsWriterThreadWithTheFirstLineOnly) {
  const std::size_t before = threadCount();
  {
    const FileLogger logger(dir_ / "tolvane.log", std::nullopt, options());
    logger.debug("never written");
    logger.flush();
    EXPECT_EQ(threadCount(), before);
    logger.info("first");
    logger.tagged("Tag")->info("second");
    logger.flush();
    EXPECT_EQ(threadCount(), before + 1);
  }
  EXPECT_EQ(threadCount(), before);
  EXPECT_EQ(readFile(dir_ / "tolvane.log"),
            "2025-03-14T09:26:53Z [INFO] first\n"
            "2025-03-14T09:26:53Z [INFO] [Tag] second\n");
  // One that never logged closes without waiting for anything.
  { const FileLogger idle(dir_ / "idle.log", std::nullopt, options()); }
  EXPECT_EQ(readFile(dir_ / "idle.log"), "");
}

TEST_F(FileLoggerTest, AppendsToAnExistingFile) {
  const fs::path path = dir_ / "tolvane.log";
  writeFile(path, "earlier\n");
  FileLogger(path, std::nullopt, options()).error("later");
  // The destructor of the last copy drains the queue as well.
  EXPECT_EQ(readFile(path), "earlier\n2025-03-14T09:26:53Z [ERROR] later\n");
}

TEST_F(FileLoggerTest, UnopenableFileReportsOnceToTheSystemLogAndDropsLines) {
  writeFile(dir_ / "plain", "not a folder");
  const fs::path path = dir_ / "plain" / "tolvane.log";
  const FileLogger logger(path, std::nullopt, options());
  EXPECT_FALSE(logger.isOpen());
  logger.error("dropped");
  logger.tagged("T")->error("dropped too");
  logger.flush();
  ASSERT_GE(systemLog_.size(), 1u);
  EXPECT_EQ(systemLog_[0], "FileLogger: Impossible to open file handle at path: file://" + path.string());
  // The tagged copy tries to open again (and fails again); no write failures are reported.
  for (const auto& text : systemLog_) EXPECT_EQ(text.rfind("FileLogger: Impossible", 0), 0u) << text;
}

TEST_F(FileLoggerTest, TrimThresholdIsExclusive) {
  const std::string line = *FileLogger::format(kNow, LogSeverity::info, "next", LogPrivacy::public_, {}, {});
  const fs::path path = dir_ / "tolvane.log";
  const std::string before = linesOfSize(FileLogger::kTrimThreshold - line.size());
  writeFile(path, before);
  FileLogger(path, std::nullopt, options()).info("next");
  EXPECT_EQ(fs::file_size(path), FileLogger::kTrimThreshold);
  EXPECT_EQ(readFile(path), before + line);
}

TEST_F(FileLoggerTest, FileOverTheThresholdKeepsWholeLinesOfTheLastFourMebibytes) {
  const std::string line = *FileLogger::format(kNow, LogSeverity::info, "next", LogPrivacy::public_, {}, {});
  const fs::path path = dir_ / "tolvane.log";
  const std::string before = linesOfSize(FileLogger::kTrimThreshold + 1 - line.size());
  writeFile(path, before);
  struct stat original {};
  ASSERT_EQ(::stat(path.c_str(), &original), 0);
  {
    const FileLogger logger(path, std::nullopt, options());
    logger.info("next");
    logger.flush();
    const std::string whole = before + line;
    const std::size_t regionStart = whole.size() - FileLogger::kKeptTail;
    const std::string expected = whole.substr(whole.find('\n', regionStart) + 1);
    const std::string after = readFile(path);
    EXPECT_EQ(after, expected);
    EXPECT_LE(after.size(), FileLogger::kKeptTail);
    EXPECT_EQ(after.rfind("line ", 0), 0u);
    // Later lines follow the kept tail in the same file.
    logger.warning("after the cut");
    logger.flush();
    EXPECT_EQ(readFile(path), expected + "2025-03-14T09:26:53Z [WARN] after the cut\n");
  }
  struct stat trimmed {};
  ASSERT_EQ(::stat(path.c_str(), &trimmed), 0);
  EXPECT_EQ(trimmed.st_ino, original.st_ino);  // Cut in place: other writers keep the same file.
}

TEST_F(FileLoggerTest, NoLineStartInTheKeptTailLeavesTheFileAsItIs) {
  const std::string line = *FileLogger::format(kNow, LogSeverity::info, "next", LogPrivacy::public_, {}, {});
  const fs::path path = dir_ / "tolvane.log";
  const std::string before(FileLogger::kTrimThreshold + 1 - line.size(), 'x');
  writeFile(path, before);
  FileLogger(path, std::nullopt, options()).info("next");
  // The only line feed is the one ending the new line; cutting there would empty the file.
  EXPECT_EQ(fs::file_size(path), FileLogger::kTrimThreshold + 1);
  EXPECT_TRUE(systemLog_.empty());
}

TEST_F(FileLoggerTest, TrimHoldsTheFileLockOtherWritersWaitFor) {
  const fs::path path = dir_ / "tolvane.log";
  writeFile(path, linesOfSize(FileLogger::kTrimThreshold));
  auto opts = options();
  std::optional<int> lockAttempt;
  opts.beforeCut = [&] {
    // A second open file description, as another process would have.
    const int other = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    lockAttempt = ::flock(other, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    ::close(other);
  };
  const FileLogger logger(path, std::nullopt, opts);
  logger.info("over the limit");
  logger.flush();
  EXPECT_EQ(lockAttempt, EWOULDBLOCK);
  EXPECT_LE(fs::file_size(path), FileLogger::kKeptTail);
}

TEST_F(FileLoggerTest, TaggedCopiesOnManyThreadsShareOneOrderedQueue) {
  const fs::path path = dir_ / "tolvane.log";
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  {
    const FileLogger logger(path, std::nullopt, options());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        const auto copy = logger.tagged("T" + std::to_string(t));
        for (int i = 0; i < kLines; ++i) copy->info("line " + std::to_string(i));
      });
    }
    for (auto& thread : threads) thread.join();
    // Flushing the original waits for the copies' lines too: they share one writer.
    logger.flush();
    std::map<std::string, std::vector<int>> numbers;
    static const std::regex kLine(R"(2025-03-14T09:26:53Z \[INFO\] \[(T\d)\] line (\d+))");
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, kLine)) << line;
      numbers[match[1]].push_back(std::stoi(match[2]));
    }
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kThreads));
    std::vector<int> expected(kLines);
    for (int i = 0; i < kLines; ++i) expected[static_cast<std::size_t>(i)] = i;
    for (const auto& [tag, got] : numbers) EXPECT_EQ(got, expected) << tag;
  }
}

// Child side of the two-process tests: no gtest in here, only an exit status.
[[noreturn]] void writeLinesAndExit(const fs::path& path, const std::string& tag, int count,
                                    const FileLogger::Options& options) {
  {
    const FileLogger logger(path, tag, options);
    for (int i = 0; i < count; ++i) logger.info("line " + std::to_string(i));
    logger.flush();
  }
  ::_exit(0);
}

// Per tag, the numbers of its lines in file order; fails on any malformed line.
std::map<std::string, std::vector<int>> parseLines(const std::string& text) {
  static const std::regex kLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[INFO\] \[(\w+)\] line (\d+))");
  std::map<std::string, std::vector<int>> numbers;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, kLine)) << "malformed line: " << line;
    if (!match.empty()) numbers[match[1]].push_back(std::stoi(match[2]));
  }
  return numbers;
}

void runTwoProcesses(const fs::path& path, int count, const FileLogger::Options& options) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) writeLinesAndExit(path, "child", count, options);
  {
    const FileLogger logger(path, std::string("parent"), options);
    for (int i = 0; i < count; ++i) logger.info("line " + std::to_string(i));
    logger.flush();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FileLoggerTest, TwoProcessesAppendToOneFileWithoutLosingLines) {
  const fs::path path = dir_ / "tolvane.log";
  constexpr int kCount = 400;
  FileLogger::Options opts;  // Real clock and syslog: the child must not touch our recorder.
  runTwoProcesses(path, kCount, opts);
  auto numbers = parseLines(readFile(path));
  std::vector<int> expected(kCount);
  for (int i = 0; i < kCount; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(numbers["parent"], expected);
  EXPECT_EQ(numbers["child"], expected);
}

TEST_F(FileLoggerTest, TrimByOneProcessLosesNoLineOfTheOther) {
  const fs::path path = dir_ / "tolvane.log";
  constexpr int kCount = 600;
  FileLogger::Options opts;
  opts.trimThreshold = 8192;  // Small limits make both processes trim many times.
  opts.keptTail = 4096;
  runTwoProcesses(path, kCount, opts);
  const std::string text = readFile(path);
  EXPECT_LE(text.size(), opts.trimThreshold);
  // A trim only ever drops the oldest lines: what is left of each writer is an unbroken run that
  // ends with its last line. A line appended during another process's cut would leave a gap.
  for (const auto& [tag, numbers] : parseLines(text)) {
    SCOPED_TRACE(tag);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), kCount - 1);
    for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  }
}

}  // namespace
}  // namespace tolvane
