// The runner against shell scripts standing in for rclone: exit codes and error output chosen by
// the test, the remote fallback, the environment and the cancellation of a child.
#include "core/rclone/RCloneRunner.h"

#include "core/errors/SyncError.h"
#include "util/OperationCancelled.h"
#include "support/RecordingLogger.h"
#include "support/RCloneTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::recordedOutput;
using test::TempDir;
using test::writeFile;
using test::writeScript;
using Direction = StorageTarget::SyncDirection;
using Verb = RCloneRunner::TransferVerb;

const RCloneCapabilities kRunnerRClone = RCloneCapabilities::forVersion({1, 60, 1});

struct Outcome {
  std::string caseName;  // "success", "cancelled", or the SyncError case
  std::string description;
  std::optional<std::string> stderrData;
};

Outcome outcomeOf(const std::function<void()>& run) {
  try {
    run();
    return {"success", "", std::nullopt};
  } catch (const SyncError& error) {
    return {std::string(error.caseName()), error.errorDescription().value_or(""), error.stderrData()};
  } catch (const OperationCancelled&) {
    return {"cancelled", "", std::nullopt};
  }
}

class RCloneRunnerFake : public ::testing::Test {
 protected:
  RCloneRunner runnerFor(const fs::path& script, RCloneRunner::PathPresence present = RCloneRunner::defaultIsPathPresent,
                         RCloneRunner::LogDirectoryResolver logs = {}) const {
    return RCloneRunner(script, std::move(present), std::move(logs), kRunnerRClone);
  }
  // A script that prints the given output on standard error and exits with `code`.
  fs::path scriptPrinting(const std::string& output, int code) const {
    const fs::path outputFile = dir_ / ("output-" + std::to_string(++scripts_));
    writeFile(outputFile, output);
    return writeScript(dir_ / ("rclone-" + std::to_string(scripts_)),
                       "cat '" + outputFile.string() + "' >&2\nexit " + std::to_string(code));
  }

  // Runs a script that sets `trap` and then loops until it is stopped, and cancels the run from
  // another thread once the script has started.
  Outcome outcomeOfCancellingOnceStarted(const std::string& trap) const {
    const fs::path started = dir_ / "started";
    const auto script = writeScript(dir_ / "looping", trap + "\ntouch '" + started.string() +
                                                          "'\nwhile :; do sleep 0.05; done");
    std::stop_source stop;
    std::thread canceller([&] {
      while (!fs::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      stop.request_stop();
    });
    const auto outcome = outcomeOf([&] {
      runnerFor(script).runSync(StorageTarget::local("/v"), StorageTarget::local("/s"), Direction::upload, {},
                                Verb::sync, stop.get_token());
    });
    canceller.join();
    return outcome;
  }

  TempDir dir_;
  mutable int scripts_ = 0;
};

TEST_F(RCloneRunnerFake, ExitCodeAndErrorOutputTable) {
  const std::string churnLine = R"j({"level":"error","msg":"Failed to copy: open /v/a: no such file or directory","object":"a"})j";
  const std::string infoOnly =
      R"j({"level":"info","msg":"Copied (new)","object":"no such file or directory"})j" "\n"
      R"j({"level":"error","msg":"Failed to copy: quota trouble","object":"b"})j";
  struct Case {
    const char* name;
    std::string output;
    int exitCode;
    Direction direction;
    bool sourcePresent;
    std::string expectedCase;
    std::string expectedDescription;
  };
  const std::vector<Case> cases = {
      {.name = "exit 0",
       .output = recordedOutput("local-success"),
       .exitCode = 0,
       .direction = Direction::upload,
       .sourcePresent = true,
       .expectedCase = "success",
       .expectedDescription = ""},
      {.name = "refused remote",
       .output = recordedOutput("network-refused"),
       .exitCode = 1,
       .direction = Direction::upload,
       .sourcePresent = true,
       .expectedCase = "networkError",
       .expectedDescription = "A network error occurred during sync."},
      {.name = "unknown host",
       .output = recordedOutput("network-no-host"),
       .exitCode = 1,
       .direction = Direction::download,
       .sourcePresent = true,
       .expectedCase = "networkError",
       .expectedDescription = "A network error occurred during sync."},
      // A file named "connection refused" was copied before the disk filled up.
      {.name = "disk full",
       .output = recordedOutput("disk-full"),
       .exitCode = 1,
       .direction = Direction::upload,
       .sourcePresent = true,
       .expectedCase = "syncFailed",
       .expectedDescription = "Sync failed: exit code 1 (Error not otherwise categorised)"},
      {.name = "immutable file, source present",
       .output = recordedOutput("operation-not-permitted"),
       .exitCode = 1,
       .direction = Direction::upload,
       .sourcePresent = true,
       .expectedCase = "syncFailed",
       .expectedDescription = "Sync failed: exit code 1 (Error not otherwise categorised)"},
      {.name = "immutable file, source gone",
       .output = recordedOutput("operation-not-permitted"),
       .exitCode = 1,
       .direction = Direction::upload,
       .sourcePresent = false,
       .expectedCase = "interrupted",
       .expectedDescription = ""},
      {.name = "source folder vanished during upload",
       .output = recordedOutput("source-missing"),
       .exitCode = 3,
       .direction = Direction::upload,
       .sourcePresent = false,
       .expectedCase = "interrupted",
       .expectedDescription = ""},
      {.name = "churn on upload counts as success",
       .output = churnLine,
       .exitCode = 1,
       .direction = Direction::upload,
       .sourcePresent = true,
       .expectedCase = "success",
       .expectedDescription = ""},
      {.name = "the same on the copy back is a failure",
       .output = churnLine,
       .exitCode = 1,
       .direction = Direction::download,
       .sourcePresent = true,
       .expectedCase = "syncFailed",
       .expectedDescription = "Sync failed: exit code 1 (Error not otherwise categorised)"},
      {.name = "churn with exit 7 is a failure",
       .output = R"j({"level":"error","msg":"source file is being updated"})j",
       .exitCode = 7,
       .direction = Direction::upload,
       .sourcePresent = true,
       .expectedCase = "syncFailed",
       .expectedDescription =
           "Sync failed: exit code 7 (Fatal error (more retries won't fix, e.g. account suspended))"},
      {.name = "churn beside permission denied",
       .output = churnLine + "\npermission denied",
       .exitCode = 1,
       .direction = Direction::upload,
       .sourcePresent = true,
       .expectedCase = "syncFailed",
       .expectedDescription = "Sync failed: exit code 1 (Error not otherwise categorised)"},
      {.name = "a file name in an INFO line is not an error",
       .output = infoOnly,
       .exitCode = 2,
       .direction = Direction::upload,
       .sourcePresent = true,
       .expectedCase = "syncFailed",
       .expectedDescription = "Sync failed: exit code 2 (Error not otherwise categorised)"},
      // rclone before 1.68 ends with 1 for this and for every error it does not sort: only the
      // output says which.
      {.name = "usage error",
       .output = recordedOutput("unknown-flag"),
       .exitCode = 1,
       .direction = Direction::upload,
       .sourcePresent = true,
       .expectedCase = "syncFailed",
       .expectedDescription = "Sync failed: exit code 1 (Syntax or usage error)"},
      {.name = "nothing on stderr",
       .output = "",
       .exitCode = 9,
       .direction = Direction::upload,
       .sourcePresent = true,
       .expectedCase = "syncFailed",
       .expectedDescription = "Sync failed: exit code 9 (Operation successful, but no files transferred)"},
      {.name = "exit code out of the table",
       .output = "",
       .exitCode = 42,
       .direction = Direction::upload,
       .sourcePresent = true,
       .expectedCase = "syncFailed",
       .expectedDescription = "Sync failed: exit code 42"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    const auto runner = runnerFor(scriptPrinting(c.output, c.exitCode), [&](const std::string& path) {
      asked.push_back(path);
      return c.sourcePresent;
    });
    const auto outcome = outcomeOf([&] {
      runner.runSync(StorageTarget::local("/v/"), StorageTarget::local("/c/snapshot"), c.direction, {}, Verb::sync);
    });
    EXPECT_EQ(outcome.caseName, c.expectedCase) << c.name;
    if (!c.expectedDescription.empty()) {
      EXPECT_EQ(outcome.description, c.expectedDescription) << c.name;
    }
    if (c.expectedCase != "success") {
      EXPECT_EQ(outcome.stderrData.value_or(""), c.output) << c.name;
    }
    for (const auto& path : asked) EXPECT_EQ(path, "/v") << c.name;
  }
}

TEST_F(RCloneRunnerFake, ALocalFailureOfADownloadFromARemoteIsAnInterruption) {
  std::vector<std::string> asked;
  const auto runner = runnerFor(scriptPrinting(recordedOutput("operation-not-permitted"), 1),
                                [&](const std::string& path) {
                                  asked.push_back(path);
                                  return RCloneRunner::defaultIsPathPresent(path);
                                });
  const auto outcome = outcomeOf([&] {
    runner.runSync(StorageTarget::rcloneRemote("r", "b/x", {}, dir_ / "rclone.conf"), StorageTarget::local("/mnt/v"),
                   Direction::download, {}, Verb::sync);
  });
  EXPECT_EQ(outcome.caseName, "interrupted");
  EXPECT_THAT(asked, ::testing::ElementsAre("r:b/x"));
}

TEST_F(RCloneRunnerFake, StandardErrorIsKeptBoundedHeadAndTail) {
  // 3 MiB of lines, then a final error line.
  const auto script = writeScript(dir_ / "loud",
                                  "head -c 3145728 /dev/zero | tr '\\0' 'x' | fold -w 1023 >&2\n"
                                  "echo 'Failed to sync: the last word' >&2\nexit 2");
  const auto outcome = outcomeOf([&] {
    runnerFor(script).runSync(StorageTarget::local(dir_ / "src"), StorageTarget::local(dir_ / "dst"), Direction::upload,
                              {}, Verb::sync);
  });
  ASSERT_EQ(outcome.caseName, "syncFailed");
  ASSERT_TRUE(outcome.stderrData);
  const auto& bytes = *outcome.stderrData;
  EXPECT_LE(bytes.size(), RCloneRunner::stderrKeptHeadBytes + RCloneRunner::stderrKeptTailBytes + 100);
  EXPECT_TRUE(bytes.starts_with(std::string(1023, 'x') + "\n"));
  EXPECT_TRUE(bytes.ends_with("Failed to sync: the last word\n"));
  EXPECT_NE(bytes.find("bytes left out ...]"), std::string::npos);
}

TEST_F(RCloneRunnerFake, TheFailureLineWithRclonesOutputIsPrivate) {
  auto recorder = std::make_shared<RecordingLogger>();
  const auto runner = runnerFor(scriptPrinting(recordedOutput("disk-full"), 1));
  Log::withSwappedSharedLog(recorder, [&] {
    EXPECT_THROW(runner.runSync(StorageTarget::local("/v"), StorageTarget::local("/s"), Direction::upload, {}, Verb::sync),
                 SyncError);
  });
  const auto lines = recorder->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].tag, "RCloneRunner");
  EXPECT_EQ(lines[0].severity, LogSeverity::error);
  EXPECT_EQ(lines[0].message, "rclone sync failed (exit 1)");
  EXPECT_EQ(lines[0].privacy, LogPrivacy::private_);
  EXPECT_EQ(lines[0].attributes.at("exitCode"), LogValue(1));
  EXPECT_EQ(lines[0].attributes.at("stderrData"), LogValue(recordedOutput("disk-full")));
}

TEST(RCloneRunnerChurn, OnlyNotFoundLinesUnderTheSourceCountAsChurn) {
  struct Case {
    const char* name;
    std::string errorText;
    bool churn;
  };
  const Case cases[] = {
      {.name = "a vanished file of the source",
       .errorText = "a: Failed to copy: open /v/a: no such file or directory",
       .churn = true},
      {.name = "the source folder itself",
       .errorText = "error reading source root directory: open /v: no such file or directory",
       .churn = true},
      {.name = "a vanished folder, quoted",
       .errorText = "failed to read directory \"/v/sub\": directory not found",
       .churn = true},
      {.name = "a file being updated names the source by itself",
       .errorText = "a: can't copy - source file is being updated",
       .churn = true},
      {.name = "several lines, all under the source",
       .errorText = "open /v/a: no such file or directory\nopen /v/b/c: no such file or directory",
       .churn = true},
      {.name = "a line that is not about missing files does not matter",
       .errorText = "open /v/a: no such file or directory\nAttempt 1/1 failed with 1 errors",
       .churn = true},
      {.name = "a destination file",
       .errorText = "a: Failed to copy: open /c/snapshot/a: no such file or directory",
       .churn = false},
      {.name = "a destination folder",
       .errorText = "error reading destination directory: directory not found",
       .churn = false},
      {.name = "a remote object", .errorText = "a: Failed to copy: object not found", .churn = false},
      {.name = "churn beside damage on the destination",
       .errorText = "open /v/a: no such file or directory\nopen /c/snapshot/b: no such file or directory",
       .churn = false},
      {.name = "a longer path that ends like the source",
       .errorText = "open /backup/v/a: no such file or directory",
       .churn = false},
      {.name = "a sibling whose name starts like the source",
       .errorText = "open /v2/a: no such file or directory",
       .churn = false},
      {.name = "a hard error beside the churn",
       .errorText = "open /v/a: no such file or directory\nopen /v/b: permission denied",
       .churn = false},
      {.name = "no churn phrase at all", .errorText = "open /v/a: input/output error", .churn = false},
      {.name = "nothing", .errorText = "", .churn = false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RCloneRunner::isSourceChurnUnder(c.errorText, "/v"), c.churn) << c.name;
  }
  // The whole file system as the source takes every absolute path.
  EXPECT_TRUE(RCloneRunner::isSourceChurnUnder("open /anything/a: no such file or directory", "/"));

  // A source rclone read as "." (a clone of the volume it was started in) names its files by
  // relative paths; the destination keeps its absolute ones.
  const std::vector<Case> relative = {
      {.name = "a source file",
       .errorText = "sub/f3: Failed to copy: failed to open source object: open sub/f3: no such file or directory",
       .churn = true},
      {.name = "a destination file",
       .errorText = "a: Failed to copy: open /c/snapshot/a: no such file or directory",
       .churn = false},
      {.name = "a destination folder",
       .errorText = "error reading destination directory: directory not found",
       .churn = false},
      {.name = "a remote object", .errorText = "a: Failed to copy: object not found", .churn = false},
      {.name = "churn beside damage on the destination",
       .errorText = "open a: no such file or directory\nopen /c/snapshot/b: no such file or directory",
       .churn = false},
      {.name = "a file changing as it is read",
       .errorText = "a: can't copy - source file is being updated",
       .churn = true},
  };
  for (const auto& c : relative) {
    EXPECT_EQ(RCloneRunner::isSourceChurnUnder(c.errorText, "."), c.churn) << c.name;
  }
}

TEST_F(RCloneRunnerFake, ADestinationFileThatIsNotFoundFailsTheUpload) {
  const std::string line =
      R"j({"level":"error","msg":"Failed to copy: open /c/snapshot/a: no such file or directory","object":"a"})j";
  const auto runner = runnerFor(scriptPrinting(line, 1), [](const std::string&) { return true; });
  const auto outcome = outcomeOf([&] {
    runner.runSync(StorageTarget::local("/v/"), StorageTarget::local("/c/snapshot"), Direction::upload, {}, Verb::sync);
  });
  EXPECT_EQ(outcome.caseName, "syncFailed");
}

// A run that failed only for files that changed or vanished while they were read is one the save
// handles: it logs no error for it, but one warning for each run that says what the save does
// about it, with rclone's output, which stays on this machine. A run that really failed is still
// an error (TheFailureLineWithRclonesOutputIsPrivate).
TEST_F(RCloneRunnerFake, AChangeWhileReadingThatTheSaveHandlesIsAWarningNotAnError) {
  struct Case {
    const char* name;
    std::string output;
    int exitCode;
  };
  const Case cases[] = {
      {"a file that vanished", "open /v/a: file not found", 4},
      {"a log that grew while it was read", recordedOutput("changing-sizes-differ"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto recorder = std::make_shared<RecordingLogger>();
    const auto runner = runnerFor(scriptPrinting(c.output, c.exitCode), [](const std::string&) { return true; });
    Log::withSwappedSharedLog(recorder, [&] {
      const auto outcome =
          runner.runSync(StorageTarget::local("/v"), StorageTarget::local("/s"), Direction::upload, {}, Verb::sync);
      EXPECT_TRUE(outcome.changing.empty());
    });
    const std::string exit = "rclone exit " + std::to_string(c.exitCode);
    const auto lines = recorder->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, exit + ": files changed while they were read; copying them again as they read now");
    EXPECT_EQ(lines[1].message, exit + " attributed to transient source churn; treating as partial success");
    for (const auto& line : lines) {
      EXPECT_EQ(line.severity, LogSeverity::warning) << line.message;
      EXPECT_EQ(line.tag, "RCloneRunner");
      EXPECT_EQ(line.privacy, LogPrivacy::private_) << line.message;
      EXPECT_EQ(line.attributes.at("exitCode"), LogValue(c.exitCode));
      EXPECT_EQ(line.attributes.at("stderrData"), LogValue(c.output));
    }
  }
}

// A file that changes while it is saved (a log a program keeps appending to) is refused by rclone
// as "being updated" or as a copy whose size no longer matches. Once the rest is done it is copied
// again as it reads then, and the transfer succeeds.
TEST_F(RCloneRunnerFake, AFileRefusedAsChangingIsCopiedAgainAsItReadsNow) {
  for (const char* refusal : {"changing-sizes-differ", "changing-being-updated"}) {
    SCOPED_TRACE(refusal);
    const fs::path calls = dir_ / (std::string(refusal) + "-calls");
    const fs::path output = dir_ / (std::string(refusal) + ".stderr");
    writeFile(output, recordedOutput(refusal));
    const auto script = writeScript(dir_ / refusal, "echo \"$*\" >> '" + calls.string() +
                                                        "'\ncase \"$*\" in *--local-no-check-updated*) exit 0;; esac\n"
                                                        "cat '" +
                                                        output.string() + "' >&2\nexit 1");
    const auto outcome =
        runnerFor(script, [](const std::string&) {
          return true;
        }).runSync(StorageTarget::local("/v"), StorageTarget::local("/s"), Direction::upload, {}, Verb::sync);
    EXPECT_TRUE(outcome.changing.empty());
    std::vector<std::string> runs;
    std::istringstream lines(readFile(calls));
    for (std::string line; std::getline(lines, line);) runs.push_back(line);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].find("--local-no-check-updated"), std::string::npos);
    EXPECT_NE(runs[1].find("--local-no-check-updated"), std::string::npos);
  }
}

// Still refused the second time: the transfer counts as done, the outcome names the files, and
// the earlier version rclone moved into the backup folder goes back in place (the file no longer
// begins with it: it was rewritten since that save, and never stays still long enough to be copied
// whole). Never on the copy back into a folder, where a file that does not arrive is damage.
TEST_F(RCloneRunnerFake, AFileThatKeepsChangingKeepsItsEarlierVersion) {
  const fs::path source = dir_ / "volume";
  const fs::path destination = dir_ / "snapshot";
  const fs::path backup = dir_ / "journal" / "backup";
  writeFile(source / "logs" / "growing.log", "growing");
  writeFile(destination / "other", "saved now");
  writeFile(backup / "logs" / "growing.log", "the earlier version");
  // Older than the transfer by more than a tick of the clock that stamps files.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::string refusal =
      R"j({"level":"error","msg":"Failed to copy: can't copy - source file is being updated (size changed from 5 to 9)","object":"logs/growing.log"})j";
  // Each run refuses the log, which a program keeps appending to.
  writeFile(dir_ / "refusal", refusal + "\n");
  const auto script = writeScript(dir_ / "refusing", "printf more >> '" + (source / "logs" / "growing.log").string() +
                                                         "'\ncat '" + (dir_ / "refusal").string() + "' >&2\nexit 6");
  const auto runner = runnerFor(script, [](const std::string&) { return true; });
  RCloneArguments::SyncOptions options;
  options.backupDir = backup.string();
  // The program never lets the file stay still.
  options.stillCopy.tries = 0;
  const auto outcome = runner.runSync(StorageTarget::local(source), StorageTarget::local(destination),
                                      Direction::upload, options, Verb::sync);
  EXPECT_EQ(outcome.changing.keptEarlierVersion, std::vector<std::string>{"logs/growing.log"});
  EXPECT_EQ(readFile(destination / "logs" / "growing.log"), "the earlier version");
  EXPECT_FALSE(fs::exists(backup / "logs" / "growing.log"));

  const auto copyBack = outcomeOf([&] {
    (void)runner.runSync(StorageTarget::local("/s"), StorageTarget::local("/v"), Direction::download, {}, Verb::sync);
  });
  EXPECT_EQ(copyBack.caseName, "syncFailed");
}

// The rule after the last pass: rclone checks nothing of what the pass that reads changing files
// copies, so each file it named is looked at. These fakes stand for rclone over real folders: the
// first pass refuses big.bin as changing; the second ("--local-no-check-updated") runs `secondPass`
// with $SRC and $DST set to the two folders. A program that changes a file while it is saved may
// stop right after, or go on changing it: the runner looks for a moment in which the file stays
// still, and the fakes' files always do once the pass is over. `kNeverStill` stands for a program
// that never lets it: no such moment is looked for.
class ChangingFilesFake : public RCloneRunnerFake {
 protected:
  void SetUp() override {
    writeFile(source_ / "big.bin", "whole version");
    writeFile(source_ / "other.txt", "other");
    fs::create_directories(destination_);
    // The files above are older than any pass by more than a tick of the clock that stamps them.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }

  // `prelude` runs first in every call (the upload of a single file, "copyto", included).
  fs::path twoPasses(const std::string& secondPass, const std::string& firstPass = kBeingUpdated,
                     const std::string& prelude = "") const {
    const fs::path first = dir_ / ("first-" + std::to_string(++scripts_));
    writeFile(first, firstPass + "\n");
    return writeScript(dir_ / ("rclone-" + std::to_string(scripts_)),
                       "echo \"$*\" >> '" + calls_.string() + "'\n" + prelude + "SRC=\"$2\" DST=\"$3\"\n" +
                           "case \"$*\" in *--local-no-check-updated*) ;; *) cat '" + first.string() +
                           "' >&2; exit 1;; esac\n" + secondPass);
  }
  // One transfer of `source` (big.bin's content) into a fresh destination whose backup folder holds
  // `earlier` at `earlierAt` (none: no backup folder); the second pass runs `secondPass`. The runner
  // leaves no copy of its own beside big.bin.
  RCloneRunner::TransferOutcome transferOnce(const std::string& secondPass, const std::string& source,
                                             const std::optional<std::string>& earlier,
                                             const std::string& earlierAt = "big.bin",
                                             const StillCopyBounds& still = {}) const {
    fs::remove_all(backup_);
    fs::remove_all(destination_);
    writeFile(destination_ / "other.txt", "other");
    if (earlier) writeFile(backup_ / earlierAt, *earlier);
    writeFile(source_ / "big.bin", source);
    // Older than any pass by more than a tick of the clock that stamps them.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    RCloneArguments::SyncOptions options;
    options.backupDir = backup_.string();
    options.stillCopy = still;
    auto outcome = runnerFor(twoPasses(secondPass))
                       .runSync(StorageTarget::local(source_), StorageTarget::local(destination_), Direction::upload,
                                options, Verb::sync);
    EXPECT_FALSE(fs::exists(destination_ / ("big.bin" + std::string(RCloneArguments::partialSuffix))));
    return outcome;
  }
  [[nodiscard]] std::vector<std::string> calls() const {
    std::vector<std::string> runs;
    std::istringstream lines(readFile(calls_));
    for (std::string line; std::getline(lines, line);) runs.push_back(line);
    return runs;
  }

  static constexpr StillCopyBounds kNeverStill{.tries = 0};
  static constexpr const char* kBeingUpdated =
      R"j({"level":"error","msg":"Failed to copy: can't copy - source file is being updated (size changed from 13 to 0)","object":"big.bin"})j";
  static constexpr const char* kCopied = R"j({"level":"info","msg":"Copied (new)","object":"big.bin"})j";
  static constexpr const char* kSizesDiffer =
      R"j({"level":"error","msg":"corrupted on transfer: sizes differ 13 vs 4","object":"big.bin"})j";

  fs::path source_ = dir_ / "volume";
  fs::path destination_ = dir_ / "snapshot";
  fs::path backup_ = dir_ / "journal" / "backup";
  fs::path calls_ = dir_ / "calls";
};

TEST_F(ChangingFilesFake, EachFileTheLastPassNamedIsLookedAtAndKeptAsTheRuleSays) {
  // What the second pass does to big.bin: it writes "as read" into the destination while a program
  // rewrites the source, or leaves the source alone; it reports a copy, or a refusal (rclone removed
  // what it wrote).
  const std::string rewrite = "printf 'rewritten' > \"$SRC/big.bin\"\n";
  const std::string copied = "printf 'as read' > \"$DST/big.bin\"\necho '" + std::string(kCopied) + "' >&2\nexit 0\n";
  const std::string refused = "echo '" + std::string(kSizesDiffer) + "' >&2\nexit 1\n";
  struct Case {
    const char* name;
    bool earlierVersion;
    std::string secondPass;
    // Where the program never lets the file stay still: what the outcome names, and what the
    // destination holds of big.bin afterwards.
    ChangingFiles expected;
    std::string saved;
    // Where the file stays still once the pass is over: copied whole then, named nowhere.
    std::string savedWhenStill;
  };
  const std::vector<Case> cases = {
      {"copied while it changed, an earlier version kept",
       true,
       rewrite + copied,
       {{"big.bin"}, {}},
       "earlier",
       "rewritten"},
      {"copied while it changed, no earlier version",
       false,
       rewrite + copied,
       {{}, {"big.bin"}},
       "as read",
       "rewritten"},
      {"refused while it changed, an earlier version kept",
       true,
       rewrite + refused,
       {{"big.bin"}, {}},
       "earlier",
       "rewritten"},
      // rclone removed its copy: the runner copies the file as it reads now.
      {"refused while it changed, no earlier version",
       false,
       rewrite + refused,
       {{}, {"big.bin"}},
       "rewritten",
       "rewritten"},
      {"copied whole", true, copied, {}, "as read", "as read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto earlier = c.earlierVersion ? std::optional<std::string>("earlier") : std::nullopt;
    auto outcome = transferOnce(c.secondPass, "whole version", earlier, "big.bin", kNeverStill);
    EXPECT_EQ(outcome.changing, c.expected);
    EXPECT_EQ(readFile(destination_ / "big.bin"), c.saved);

    outcome = transferOnce(c.secondPass, "whole version", earlier);
    EXPECT_TRUE(outcome.changing.empty()) << SyncError::changingFilesSummary(outcome.changing);
    EXPECT_EQ(readFile(destination_ / "big.bin"), c.savedWhenStill);
    // The earlier version stays in the backup folder, where a roll-back of the transfer finds it.
    if (earlier) {
      EXPECT_EQ(readFile(backup_ / "big.bin"), "earlier");
    }
  }
  // The first pass logs notices only; the one whose copies are looked at names every file.
  const auto runs = calls();
  ASSERT_GE(runs.size(), 2u);
  EXPECT_NE(runs[0].find("--log-level NOTICE"), std::string::npos) << runs[0];
  EXPECT_NE(runs[1].find("--log-level INFO"), std::string::npos) << runs[1];
}

// A file that only grew while the last pass read it (a log a program appends to) keeps what was
// read where that holds the whole earlier version as its start: nothing the earlier save held is
// lost, and what was appended since is saved too, named as one that grew. Any other copy
// (a different start, a shorter one) gets the earlier version back where the file never stays
// still, and is copied whole where it does. Where rclone removed its copy, the runner's own copy of
// the file as it reads now is held to the same test. A file that only grew keeps that rule even when
// it stays still. A copy kept leaves the earlier version where rclone moved it, so a roll-back of
// the transfer still finds it.
TEST_F(ChangingFilesFake, ACopyThatOnlyGrewFromTheEarlierVersionIsKeptAsRead) {
  const std::string suffix(RCloneArguments::secondPassBackupSuffix);
  const std::string earlier = "line 1\n";
  const ChangingFiles keptEarlier{{"big.bin"}, {}};
  const ChangingFiles grown{{}, {}, {"big.bin"}};
  const auto copiedAs = [](const std::string& content) {
    return "printf '" + content + "' > \"$DST/big.bin\"\necho '" + std::string(kCopied) + "' >&2\nexit 0\n";
  };
  const std::string refused = "echo '" + std::string(kSizesDiffer) + "' >&2\nexit 1\n";
  const std::string appends = "printf 'line 2\\n' >> \"$SRC/big.bin\"\n";
  const auto rewrites = [](const std::string& content) { return "printf '" + content + "' > \"$SRC/big.bin\"\n"; };
  struct Case {
    const char* name;
    std::string secondPass;  // what the program does to the source, then what rclone does
    ChangingFiles expected;
    std::string saved;  // what the destination holds of big.bin afterwards
    std::string earlierAt = "big.bin";  // where in the backup folder the earlier version lies
  };
  const std::vector<Case> cases = {
      {"the copy grew from the earlier version", appends + copiedAs("line 1\\nli"), grown, "line 1\nli"},
      {"the copy grew, the earlier version moved aside by the second pass", appends + copiedAs("line 1\\nline 2"),
       grown, "line 1\nline 2", "big.bin" + suffix},
      {"the copy is the earlier version", appends + copiedAs("line 1\\n"), grown, earlier},
      {"the copy was rewritten", rewrites("LINE 1\\nline 2\\n") + copiedAs("LINE 1\\nline 2\\n"), keptEarlier,
       earlier},
      {"the copy is shorter", rewrites("line") + copiedAs("line"), keptEarlier, earlier},
      {"the copy is longer with another start", appends + copiedAs("line 2\\nline 1\\n"), keptEarlier, earlier},
      {"removed by rclone, the source grew", appends + refused, grown, "line 1\nline 2\n"},
      {"removed by rclone, the source rewritten", rewrites("rewritten, and longer") + refused, keptEarlier, earlier},
      {"removed by rclone, the source shorter", rewrites("line") + refused, keptEarlier, earlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = transferOnce(c.secondPass, earlier, earlier, c.earlierAt, kNeverStill);
    EXPECT_EQ(outcome.changing, c.expected);
    EXPECT_EQ(readFile(destination_ / "big.bin"), c.saved);
    if (c.expected == grown) {
      EXPECT_EQ(readFile(backup_ / c.earlierAt), earlier);
      // Said as what it is: nothing of the earlier version is missing from it.
      EXPECT_EQ(SyncError::changingFilesSummary(outcome.changing), "1 file grew while it was saved: big.bin");
    }
    // Still once the pass is over: a grown file as above, any other as the source reads now.
    const auto whenStill = transferOnce(c.secondPass, earlier, earlier, c.earlierAt);
    const std::string now = readFile(source_ / "big.bin");
    EXPECT_EQ(whenStill.changing, c.expected == grown ? grown : ChangingFiles{});
    EXPECT_EQ(readFile(destination_ / "big.bin"), c.expected == grown ? c.saved : now);
    EXPECT_EQ(readFile(backup_ / c.earlierAt), earlier);
  }
}

// rclone's first run between local folders checks only the size it copied against the size it
// listed: a file listed the instant a program truncated it is copied empty, and the run succeeds.
// The walk after it finds the file written while its source changed and sends it through the
// second pass, which moves the first run's copy aside under its own suffix: the version from
// before the transfer is kept where there is one (for a file that never stays still); a copy the
// first run made is never taken for it.
TEST_F(ChangingFilesFake, AFileTheFirstRunCopiedWhileItChangedGoesThroughTheSecond) {
  const std::string suffix(RCloneArguments::secondPassBackupSuffix);
  const auto script = writeScript(
      dir_ / "first-run-copies-empty",
      "echo \"$*\" >> '" + calls_.string() + "'\nSRC=\"$2\" DST=\"$3\"\n"
      "case \"$*\" in *--local-no-check-updated*) ;; *)\n"
      // The first run: the earlier version aside, the file copied empty, the program writes on.
      "  mkdir -p \"$DST\"; [ -e \"$DST/big.bin\" ] && mv \"$DST/big.bin\" '" + backup_.string() + "/big.bin'\n"
      "  : > \"$DST/big.bin\"; printf 'rewritten' > \"$SRC/big.bin\"; exit 0;; esac\n"
      // The second: the first run's copy aside under the suffix, the file as it read.
      "mv \"$DST/big.bin\" '" + backup_.string() + "/big.bin" + suffix + "'\n"
      "printf 'as read' > \"$DST/big.bin\"; printf 'rewritten again' > \"$SRC/big.bin\"\n"
      "echo '" + std::string(kCopied) + "' >&2\n");
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "an earlier version" : "a first save");
    fs::remove_all(destination_);
    fs::remove_all(backup_);
    fs::create_directories(backup_);
    if (earlier) writeFile(destination_ / "big.bin", "earlier");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    fs::remove(calls_);
    RCloneArguments::SyncOptions options;
    options.backupDir = backup_.string();
    options.stillCopy = kNeverStill;
    const auto outcome = runnerFor(script).runSync(StorageTarget::local(source_), StorageTarget::local(destination_),
                                                   Direction::upload, options, Verb::sync);
    EXPECT_EQ(outcome.changing, (earlier ? ChangingFiles{{"big.bin"}, {}} : ChangingFiles{{}, {"big.bin"}}));
    EXPECT_EQ(readFile(destination_ / "big.bin"), earlier ? "earlier" : "as read");
    const auto runs = calls();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[1].find("--suffix " + suffix), std::string::npos) << runs[1];
  }
}

// A refusal of a file that did not change is damage: the transfer fails, whichever pass it came from.
TEST_F(ChangingFilesFake, ARefusalOfAFileThatDidNotChangeFailsTheTransfer) {
  const auto outcome = outcomeOf([&] {
    (void)runnerFor(twoPasses("echo '" + std::string(kSizesDiffer) + "' >&2\nexit 1\n"))
        .runSync(StorageTarget::local(source_), StorageTarget::local(destination_), Direction::upload, {}, Verb::sync);
  });
  EXPECT_EQ(outcome.caseName, "syncFailed");
  EXPECT_NE(outcome.description.find("big.bin"), std::string::npos) << outcome.description;
}

// rclone hashes an uploaded file again and removes the object when the two differ. The file
// changed meanwhile: churn, uploaded once more. It did not: damage, and no second pass.
TEST_F(ChangingFilesFake, AHashMismatchIsChurnOnlyForAFileThatChanged) {
  const auto remote = StorageTarget::rcloneRemote("r", "b", {}, dir_ / "rclone.conf");
  const std::string mismatch =
      R"j({"level":"error","msg":"corrupted on transfer: md5 hash differ \"a\" vs \"b\"","object":"big.bin"})j";
  const auto untouched = outcomeOf([&] {
    (void)runnerFor(twoPasses("exit 0\n", mismatch))
        .runSync(StorageTarget::local(source_), remote, Direction::upload, {}, Verb::sync);
  });
  EXPECT_EQ(untouched.caseName, "syncFailed");
  EXPECT_EQ(calls().size(), 1u);

  fs::remove(calls_);
  // The first pass rewrites the source before it reports the mismatch.
  const fs::path first = dir_ / "first-rewrites";
  writeFile(first, mismatch + "\n");
  const auto script = writeScript(dir_ / "rewrites", "echo \"$*\" >> '" + calls_.string() +
                                                         "'\ncase \"$*\" in *--local-no-check-updated*) exit 0;; esac\n"
                                                         "printf 'rewritten' > \"$2/big.bin\"\ncat '" +
                                                         first.string() + "' >&2\nexit 1\n");
  const auto changed = outcomeOf([&] {
    (void)runnerFor(script).runSync(StorageTarget::local(source_), remote, Direction::upload, {}, Verb::sync);
  });
  EXPECT_EQ(changed.caseName, "success");
  EXPECT_EQ(calls().size(), 2u);
}

// A remote keeps no earlier version. A file that stays still once the pass is over is copied whole
// into the staging folder and uploaded as one object in place of whatever the pass sent, named
// nowhere. One that never stays still: what the second pass uploaded while the file changed stays,
// named; what it refused may be missing or half there (a server may keep what an aborted upload
// sent): the runner's own copy of the file as it reads, made in the staging folder, is uploaded in
// its place.
TEST_F(ChangingFilesFake, ARemoteGetsTheFileAsItReadsAndTheSaveSaysNoEarlierVersionIsKept) {
  const auto remote = StorageTarget::rcloneRemote("r", "b", {}, dir_ / "rclone.conf");
  const fs::path uploaded = dir_ / "uploaded";
  const std::string refusal =
      R"j({"level":"error","msg":"Failed to copy: Put \"http://s3/b/big.bin\": http: ContentLength=13 with Body length 4","object":"big.bin"})j";
  const std::string copyto = "case \"$1\" in copyto) cp \"$2\" '" + uploaded.string() + "'; exit 0;; esac\n";
  RCloneArguments::SyncOptions options;
  options.stagingDir = (dir_ / "container").string();
  fs::create_directories(dir_ / "container");

  const std::string refusedPass = "printf 'rewritten' > \"$SRC/big.bin\"\necho '" + refusal + "' >&2\nexit 1\n";
  const std::string copiedPass = "printf 'rewritten' > \"$SRC/big.bin\"\necho '" + std::string(kCopied) + "' >&2\n";
  for (const auto& [name, secondPass] : {std::pair{"refused", refusedPass}, std::pair{"copied", copiedPass}}) {
    SCOPED_TRACE(name);
    fs::remove(uploaded);
    fs::remove(calls_);
    const auto still = runnerFor(twoPasses(secondPass, kBeingUpdated, copyto))
                           .runSync(StorageTarget::local(source_), remote, Direction::upload, options, Verb::sync);
    EXPECT_TRUE(still.changing.empty()) << SyncError::changingFilesSummary(still.changing);
    EXPECT_EQ(readFile(uploaded), "rewritten");
    const auto runs = calls();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(runs[2].starts_with("copyto ")) << runs[2];
    EXPECT_NE(runs[2].find(" r:b/big.bin "), std::string::npos) << runs[2];
    EXPECT_TRUE(fs::is_empty(dir_ / "container"));
  }

  options.stillCopy = kNeverStill;
  fs::remove(uploaded);
  fs::remove(calls_);
  const auto refused = runnerFor(twoPasses(refusedPass, kBeingUpdated, copyto))
                           .runSync(StorageTarget::local(source_), remote, Direction::upload, options, Verb::sync);
  EXPECT_EQ(refused.changing, (ChangingFiles{{}, {"big.bin"}}));
  EXPECT_EQ(readFile(uploaded), "rewritten");
  const auto runs = calls();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(runs[2].starts_with("copyto ")) << runs[2];
  EXPECT_NE(runs[2].find(" r:b/big.bin "), std::string::npos) << runs[2];
  EXPECT_TRUE(fs::is_empty(dir_ / "container"));

  fs::remove(uploaded);
  const auto copied = runnerFor(twoPasses(copiedPass, kBeingUpdated, copyto))
                          .runSync(StorageTarget::local(source_), remote, Direction::upload, options, Verb::sync);
  EXPECT_EQ(copied.changing, (ChangingFiles{{}, {"big.bin"}}));
  EXPECT_FALSE(fs::exists(uploaded));
}

// The files the second pass copied are read from every line as it arrives: a pass that copies many
// files writes more than the standard error kept for the error report.
TEST_F(ChangingFilesFake, ACopyNamedAmongManyLinesIsStillLookedAt) {
  RCloneArguments::SyncOptions options;
  options.stillCopy = kNeverStill;
  const std::string filler = R"j({"level":"info","msg":"Set directory modification time","object":"folder"})j";
  const auto outcome = runnerFor(twoPasses("for i in $(seq 12000); do echo '" + filler +
                                           "'; done >&2\n"
                                           "printf 'rewritten' > \"$SRC/big.bin\"\necho '" +
                                           std::string(kCopied) +
                                           "' >&2\n"
                                           "for i in $(seq 12000); do echo '" +
                                           filler + "'; done >&2\n"))
                           .runSync(StorageTarget::local(source_), StorageTarget::local(destination_),
                                    Direction::upload, options, Verb::sync);
  EXPECT_EQ(outcome.changing, (ChangingFiles{{}, {"big.bin"}}));
}

TEST_F(RCloneRunnerFake, ProgressReachesTheSinkAndALastLineWithoutNewlineCounts) {
  const auto script = writeScript(
      dir_ / "stats",
      R"sh(printf '%s\n' '{"level":"info","msg":"Copied (new)","object":"a"}' >&2
printf '%s\n' '{"stats":{"bytes":5,"totalBytes":10,"transfers":0,"totalTransfers":1}}' >&2
printf '%s' '{"stats":{"bytes":10,"totalBytes":10,"transfers":1,"totalTransfers":1}}' >&2)sh");
  std::vector<RCloneSyncStats> seen;
  runnerFor(script).runSync(StorageTarget::local("/v"), StorageTarget::local("/s"), Direction::upload, {}, Verb::sync, {},
                            RCloneProgressSink{[&](const RCloneSyncStats& stats) { seen.push_back(stats); }});
  EXPECT_THAT(seen, ::testing::ElementsAre(RCloneSyncStats{0, 1, 5, 10, 45}, RCloneSyncStats{1, 1, 10, 10, 100}));
}

// Through the runner: the rclone child of a local transfer gets the collector's setting.
TEST_F(RCloneRunnerFake, ALocalTransferRunsRcloneWithTheCollectorSetting) {
  ::unsetenv("GOGC");
  const fs::path dump = dir_ / "env.txt";
  const auto script = writeScript(dir_ / "env", "env > '" + dump.string() + "'");
  fs::create_directories(dir_ / "v");
  fs::create_directories(dir_ / "s");
  runnerFor(script).runSync(StorageTarget::local(dir_ / "v"), StorageTarget::local(dir_ / "s"), Direction::upload, {},
                            Verb::sync);
  EXPECT_NE(readFile(dump).find("\nGOGC=200\n"), std::string::npos) << readFile(dump);
}

TEST_F(RCloneRunnerFake, EnvironmentDropsAwsVariablesAndCarriesTheCredentials) {
  ::setenv("AWS_CA_BUNDLE", "/etc/ssl/custom.pem", 1);
  ::setenv("AWS_ACCESS_KEY_ID", "inherited", 1);
  ::setenv("TOLVANE_TEST_KEEP", "kept", 1);
  const fs::path dump = dir_ / "env.txt";
  const fs::path argsDump = dir_ / "args.txt";
  const auto script =
      writeScript(dir_ / "env", "env > '" + dump.string() + "'\nfor a in \"$@\"; do echo \"$a\"; done > '" +
                                    argsDump.string() + "'");
  runnerFor(script).runSync(
      StorageTarget::local(dir_ / "v"),
      StorageTarget::rcloneRemote("r", "b", {{"access_key_id", "AK"}, {"secret_access_key", "S3CRET"}},
                                  dir_ / "rclone.conf"),
      Direction::upload, {}, Verb::sync);
  ::unsetenv("AWS_CA_BUNDLE");
  ::unsetenv("AWS_ACCESS_KEY_ID");
  ::unsetenv("TOLVANE_TEST_KEEP");

  const std::string environment = readFile(dump);
  EXPECT_EQ(environment.find("AWS_"), std::string::npos) << environment;
  EXPECT_NE(environment.find("RCLONE_S3_ACCESS_KEY_ID=AK\n"), std::string::npos);
  EXPECT_NE(environment.find("RCLONE_S3_SECRET_ACCESS_KEY=S3CRET\n"), std::string::npos);
  EXPECT_NE(environment.find("TOLVANE_TEST_KEEP=kept\n"), std::string::npos);
  EXPECT_EQ(environment.find("GOGC="), std::string::npos);
  const std::string arguments = readFile(argsDump);
  EXPECT_EQ(arguments.find("S3CRET"), std::string::npos);
  EXPECT_NE(arguments.find("--config\n" + (dir_ / "rclone.conf").string() + "\n--s3-upload-concurrency\n8\n--fast-list\n"),
            std::string::npos);
}

TEST(RCloneRunnerEnvironment, DestinationVariablesWinAndTargetValuesReplaceInherited) {
  const auto source = StorageTarget::rcloneRemote("a", "b", {{"region", "src"}, {"endpoint", "e"}}, "/c");
  const auto destination = StorageTarget::rcloneRemote("d", "b", {{"region", "dst"}}, "/c");
  const auto environment = RCloneRunner::childEnvironment(
      {"PATH=/usr/bin", "RCLONE_S3_REGION=old", "AWS_PROFILE=x", "AWSOME=kept"}, source, destination);
  EXPECT_THAT(environment, ::testing::ElementsAre("PATH=/usr/bin", "AWSOME=kept", "RCLONE_S3_ENDPOINT=e",
                                                  "RCLONE_S3_REGION=dst"));
}

// The four local transfers of a save and a mount skip rclone's checksum read-back and tune its
// collector; uploads and downloads do neither, whatever the verb.
TEST(RCloneRunnerCommandLine, LocalTransfersSkipTheChecksumReadBackAndTuneTheCollectorRemoteOnesDoNot) {
  const RCloneRunner runner(fs::path("/usr/bin/rclone"), RCloneRunner::defaultIsPathPresent, {}, kRunnerRClone);
  const auto volume = StorageTarget::local("/home/u/Work");
  const auto snapshot = StorageTarget::local("/data/sync/V/snapshot");
  const auto remote = StorageTarget::rcloneRemote("r", "bucket/Work", {}, "/data/rclone.conf");
  const auto saveJob = StorageTarget::local(".");
  struct Case {
    const char* name;
    const StorageTarget& source;
    const StorageTarget& destination;
    bool local;
  };
  const std::vector<Case> cases = {
      {.name = "volume to snapshot", .source = volume, .destination = snapshot, .local = true},
      {.name = "snapshot to volume", .source = snapshot, .destination = volume, .local = true},
      {.name = "volume to remote", .source = volume, .destination = remote, .local = false},
      {.name = "remote to volume", .source = remote, .destination = volume, .local = false},
      // A save job's detached volume, its working directory: not a known local folder to either.
      {.name = "save job to snapshot", .source = saveJob, .destination = snapshot, .local = false},
  };
  const auto collector = [](const std::vector<std::string>& inherited, const StorageTarget& source,
                            const StorageTarget& destination) {
    std::vector<std::string> found;
    for (const auto& entry : RCloneRunner::childEnvironment(inherited, source, destination)) {
      if (entry.starts_with("GOGC=")) found.push_back(entry);
    }
    return found;
  };
  for (const auto& c : cases) {
    for (const auto verb : {Verb::sync, Verb::copyIgnoreExisting}) {
      const auto line = runner.commandLine(c.source, c.destination, {}, verb);
      EXPECT_EQ(std::count(line.begin(), line.end(), "--ignore-checksum"), c.local ? 1 : 0) << c.name;
    }
    EXPECT_EQ(collector({"PATH=/usr/bin"}, c.source, c.destination),
              c.local ? std::vector<std::string>{"GOGC=200"} : std::vector<std::string>{})
        << c.name;
    // A value the user set in our own environment is passed on untouched, either way.
    EXPECT_EQ(collector({"GOGC=50", "PATH=/usr/bin"}, c.source, c.destination), std::vector<std::string>{"GOGC=50"})
        << c.name;
  }
}

TEST_F(RCloneRunnerFake, CancellingStopsTheChildAndWinsOverItsExitStatus) {
  // The script leaves cleanly (status 0) when asked to terminate.
  EXPECT_EQ(outcomeOfCancellingOnceStarted("trap 'exit 0' TERM").caseName, "cancelled");
}

TEST_F(RCloneRunnerFake, AChildThatIgnoresTerminateIsKilled) {
  EXPECT_EQ(outcomeOfCancellingOnceStarted("trap '' TERM").caseName, "cancelled");
}

TEST_F(RCloneRunnerFake, AlreadyCancelledLaunchesNothing) {
  const fs::path ran = dir_ / "ran";
  const auto script = writeScript(dir_ / "marker", "touch '" + ran.string() + "'");
  std::stop_source stop;
  stop.request_stop();
  const auto outcome = outcomeOf([&] {
    runnerFor(script).runSync(StorageTarget::local("/v"), StorageTarget::local("/s"), Direction::upload, {}, Verb::sync,
                              stop.get_token());
  });
  EXPECT_EQ(outcome.caseName, "cancelled");
  EXPECT_FALSE(fs::exists(ran));
}

TEST_F(RCloneRunnerFake, MissingOrUnstartableProgram) {
  fs::create_directories(dir_ / "volume" / "empty");
  const auto remote = StorageTarget::rcloneRemote("r", "b", {}, dir_ / "rclone.conf");
  const RCloneRunner withoutProgram(std::nullopt, RCloneRunner::defaultIsPathPresent,
                                    RCloneRunner::defaultLogDirectoryResolver(dir_.path()), kRunnerRClone);
  const auto missing = outcomeOf([&] {
    withoutProgram.runSync(StorageTarget::local(dir_ / "volume"), remote, Direction::upload, {}, Verb::sync);
  });
  EXPECT_EQ(missing.caseName, "syncFailed");
  EXPECT_EQ(missing.description, "Sync failed: " + RCloneRunner::notFoundReason(RCloneRunner::buildRClonePath));
  EXPECT_EQ(missing.stderrData, std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / "volume" / "empty" / ".persist-keep"));

  const auto unstartable = outcomeOf([&] {
    runnerFor(dir_ / "no-such-rclone").runSync(StorageTarget::local("/v"), StorageTarget::local("/s"), Direction::upload,
                                               {}, Verb::sync);
  });
  EXPECT_EQ(unstartable.caseName, "syncFailed");
  EXPECT_EQ(unstartable.description, "Sync failed: No such file or directory");
}

// Without rclone a save says where rclone was looked for and how to install it: the build's own
// path first when it names one.
TEST(RCloneRunnerNotFound, SaysWhereItLookedAndHowToInstall) {
  EXPECT_EQ(RCloneRunner::notFoundReason(""),
            "rclone was not found at /usr/bin/rclone. Install it with `sudo apt install rclone`.");
  EXPECT_EQ(RCloneRunner::notFoundReason("/usr/bin/rclone"),
            "rclone was not found at /usr/bin/rclone. Install it with `sudo apt install rclone`.");
  EXPECT_EQ(RCloneRunner::notFoundReason("/opt/rclone/rclone"),
            "rclone was not found at /opt/rclone/rclone or /usr/bin/rclone. Install it with `sudo apt install "
            "rclone`.");
  EXPECT_EQ(RCloneRunner::binaryNotFoundReason, RCloneRunner::notFoundReason(RCloneRunner::buildRClonePath));
}

TEST_F(RCloneRunnerFake, MarkersAreSeededForARemoteUploadAndRemovedAfterwards) {
  fs::create_directories(dir_ / "volume" / "empty");
  writeFile(dir_ / "volume" / "file", "x");
  const fs::path seen = dir_ / "seen.txt";
  const auto script = writeScript(dir_ / "list", "find '" + (dir_ / "volume").string() + "' -name .persist-keep > '" +
                                                     seen.string() + "'\nexit 1");
  const auto remote = StorageTarget::rcloneRemote("r", "b", {}, dir_ / "rclone.conf");
  EXPECT_THROW(runnerFor(script).runSync(StorageTarget::local(dir_ / "volume"), remote, Direction::upload, {}, Verb::sync),
               SyncError);
  EXPECT_EQ(readFile(seen), (dir_ / "volume" / "empty" / ".persist-keep").string() + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "volume" / "empty" / ".persist-keep"));

  // Between two local folders no markers are written.
  const auto quiet = writeScript(dir_ / "list-ok", "find '" + (dir_ / "volume").string() + "' -name .persist-keep > '" +
                                                       seen.string() + "'");
  runnerFor(quiet).runSync(StorageTarget::local(dir_ / "volume"), StorageTarget::local(dir_ / "copy"), Direction::upload,
                           {}, Verb::copyIgnoreExisting);
  EXPECT_EQ(readFile(seen), "");
}

// The fake copies like rclone would, and refuses every remote as unreachable.
fs::path fakeWithUnreachableRemote(const TempDir& dir, const std::string& remoteError) {
  const fs::path errorFile = dir / "remote-error.txt";
  writeFile(errorFile, remoteError);
  return writeScript(dir / "rclone-remote",
                     "case \"$3\" in\n"
                     "  *:*) cat '" + errorFile.string() + "' >&2; exit 1;;\n"
                     "esac\n"
                     "mkdir -p \"$3\" && cp -a \"$2\". \"$3\"");
}

TEST_F(RCloneRunnerFake, AnUnreachableRemoteSavesIntoTheSnapshotInstead) {
  writeFile(dir_ / "volume" / "a.txt", "content");
  const fs::path container = dir_ / "sync" / "Vol-ID.noindex";
  const auto remote = StorageTarget::rcloneRemote("r", "b", {}, dir_ / "rclone.conf");
  const auto runner = runnerFor(fakeWithUnreachableRemote(dir_, recordedOutput("network-refused")));

  const auto received = runner.runSyncWithRemoteFallback((dir_ / "volume").string(), remote, container, {});
  EXPECT_EQ(received, StorageTarget::local((container / "snapshot").string()));
  EXPECT_EQ(readFile(container / "snapshot" / "a.txt"), "content");
}

TEST_F(RCloneRunnerFake, OtherRemoteFailuresAreNotSentToTheSnapshot) {
  writeFile(dir_ / "volume" / "a.txt", "content");
  const fs::path container = dir_ / "sync" / "Vol-ID.noindex";
  const auto remote = StorageTarget::rcloneRemote("r", "b", {}, dir_ / "rclone.conf");
  // The disk-full output names a file "connection refused" in an INFO line only.
  for (const auto* fixture : {"disk-full", "operation-not-permitted"}) {
    const auto runner = runnerFor(fakeWithUnreachableRemote(dir_, recordedOutput(fixture)));
    EXPECT_THROW((void)runner.runSyncWithRemoteFallback((dir_ / "volume").string(), remote, container, {}), SyncError)
        << fixture;
    EXPECT_FALSE(fs::exists(container / "snapshot")) << fixture;
  }
}

TEST_F(RCloneRunnerFake, ASuccessfulRemoteSaveDeletesALeftoverSnapshot) {
  writeFile(dir_ / "volume" / "a.txt", "content");
  const fs::path container = dir_ / "sync" / "Vol-ID.noindex";
  writeFile(container / "snapshot" / "old.txt", "old");
  const auto remote = StorageTarget::rcloneRemote("r", "b", {}, dir_ / "rclone.conf");
  const auto runner = runnerFor(writeScript(dir_ / "ok", "exit 0"));
  EXPECT_EQ(runner.runSyncWithRemoteFallback((dir_ / "volume").string(), remote, container, {}), remote);
  EXPECT_FALSE(fs::exists(container / "snapshot"));
  EXPECT_TRUE(fs::exists(container));

  // A local target is returned as it is and keeps its snapshot.
  writeFile(container / "snapshot" / "old.txt", "old");
  const auto local = StorageTarget::local((container / "snapshot").string());
  EXPECT_EQ(runner.runSyncWithRemoteFallback((dir_ / "volume").string(), local, container, {}), local);
  EXPECT_TRUE(fs::exists(container / "snapshot" / "old.txt"));
}

TEST_F(RCloneRunnerFake, LogFilesGoIntoTheContainerAndAreCapped) {
  const fs::path container = dir_ / "sync" / "Vol-ID.noindex";
  fs::create_directories(container);
  const auto runner = runnerFor(writeScript(dir_ / "talk", "echo out\necho err >&2"), RCloneRunner::defaultIsPathPresent,
                                RCloneRunner::defaultLogDirectoryResolver(dir_ / "sync"));
  // One byte over the cap is emptied before the next chunk; exactly the cap is not.
  writeFile(container / "rclone.log", std::string(RCloneRunner::logCapBytes + 1, 'o'));
  writeFile(container / "rclone-error.log", std::string(RCloneRunner::logCapBytes, 'e'));
  runner.runSync(StorageTarget::local(dir_ / "volume"), StorageTarget::local(container / "snapshot"), Direction::upload,
                 {}, Verb::sync);
  EXPECT_EQ(readFile(container / "rclone.log"), "out\n");
  EXPECT_EQ(fs::file_size(container / "rclone-error.log"), RCloneRunner::logCapBytes + 4);

  // An upload from a mount path to a remote keeps no logs anywhere.
  fs::remove(container / "rclone.log");
  fs::remove(container / "rclone-error.log");
  runner.runSync(StorageTarget::local(dir_ / "volume"), StorageTarget::rcloneRemote("r", "b", {}, dir_ / "c.conf"),
                 Direction::upload, {}, Verb::sync);
  EXPECT_FALSE(fs::exists(container / "rclone.log"));
  EXPECT_FALSE(fs::exists(container / "rclone-error.log"));
}

TEST(RCloneRunnerLogs, DefaultDirectoryIsTheContainerBelowTheSyncRoot) {
  const auto resolve = RCloneRunner::defaultLogDirectoryResolver("/data/Tolvane/sync");
  using P = std::optional<fs::path>;
  EXPECT_EQ(resolve("/home/u/Cache/", "/data/Tolvane/sync/Cache-ID.noindex/snapshot/"),
            P("/data/Tolvane/sync/Cache-ID.noindex"));
  EXPECT_EQ(resolve("/data/Tolvane/sync/C.noindex/snapshot/", "/home/u/Cache/"), P("/data/Tolvane/sync/C.noindex"));
  EXPECT_EQ(resolve("/data/Tolvane/sync/C.noindex/a/../snapshot/", "/x/"), P("/data/Tolvane/sync/C.noindex"));
  EXPECT_EQ(resolve("/home/u/Cache/", "r:bucket/data/Tolvane/sync/C/"), P());
  EXPECT_EQ(resolve("/data/Tolvane/sync/", "/"), P());
  EXPECT_EQ(resolve("/data/Tolvane/syncX/C/snapshot/", "/y/"), P());
  EXPECT_EQ(RCloneRunner::defaultLogDirectoryResolver("/data/Tolvane/sync/")("/data/Tolvane/sync/C/s/", "/"),
            P("/data/Tolvane/sync/C"));
}

TEST(RCloneRunnerExecutable, TheBuildSettingFirstThenTheSystemProgram) {
  TempDir dir;
  const auto own = writeScript(dir / "own-rclone", "exit 0");
  EXPECT_EQ(RCloneRunner::defaultExecutable(own.string()), own);
  const std::optional<fs::path> system =
      fs::exists("/usr/bin/rclone") ? std::optional<fs::path>("/usr/bin/rclone") : std::nullopt;
  EXPECT_EQ(RCloneRunner::defaultExecutable((dir / "missing").string()), system);
  EXPECT_EQ(RCloneRunner::defaultExecutable(""), system);
}

TEST_F(RCloneRunnerFake, ProbeAccessListsOneLevelAndIgnoresTheOutcome) {
  const fs::path argsDump = dir_ / "args.txt";
  const auto script = writeScript(dir_ / "lsf", "for a in \"$@\"; do echo \"$a\"; done > '" + argsDump.string() +
                                                    "'\necho noise; echo more >&2; exit 3");
  runnerFor(script).probeAccess("/home/u/Cache");
  EXPECT_EQ(readFile(argsDump), "lsf\n/home/u/Cache\n--max-depth\n1\n");
  RCloneRunner(std::nullopt, RCloneRunner::defaultIsPathPresent, {}, kRunnerRClone).probeAccess("/x");
  runnerFor(dir_ / "missing").probeAccess("/x");
}

}  // namespace
}  // namespace tolvane
