// The runner's handling of a lot of output at once: every line reaches the progress sink and the
// error classification, and the log files hold exactly what rclone wrote (up to their cap).
#include "core/rclone/RCloneRunner.h"

#include "core/errors/SyncError.h"
#include "support/RCloneTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using test::writeScript;
using Direction = StorageTarget::SyncDirection;
using Verb = RCloneRunner::TransferVerb;

class RCloneRunnerOutput : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(container_); }

  RCloneRunner runnerFor(const fs::path& script) const {
    return RCloneRunner(script, RCloneRunner::defaultIsPathPresent,
                        RCloneRunner::defaultLogDirectoryResolver(dir_ / "sync"),
                        RCloneCapabilities::forVersion({1, 60, 1}));
  }
  void run(const fs::path& script, const RCloneProgressSink& progress = RCloneProgressSink::noop()) const {
    runnerFor(script).runSync(StorageTarget::local(dir_ / "volume"), StorageTarget::local(container_ / "snapshot"),
                              Direction::upload, {}, Verb::sync, {}, progress);
  }

  TempDir dir_;
  fs::path container_ = dir_ / "sync" / "Vol-ID.noindex";
};

TEST_F(RCloneRunnerOutput, TwentyThousandLinesWrittenAtOnceAllArrive) {
  // Per-file lines and statistics lines in turn, then an error; under the log's cap in all.
  constexpr int kStatsLines = 10'000;
  std::string stream;
  for (int i = 1; i <= kStatsLines; ++i) {
    stream += R"({"level":"info","msg":"f)" + std::to_string(i) + ": Copied (new)\"}\n";
    stream += R"({"stats":{"transfers":)" + std::to_string(i) + R"(,"totalTransfers":10000}})" + "\n";
  }
  stream += R"({"level":"error","msg":"Failed to sync: disk full"})" "\n";
  ASSERT_LT(stream.size(), static_cast<std::size_t>(RCloneRunner::logCapBytes));
  writeFile(dir_ / "stream", stream);
  const auto script = writeScript(dir_ / "rclone", "cat '" + (dir_ / "stream").string() + "' >&2\nexit 2");

  std::vector<std::int64_t> seen;
  try {
    run(script, RCloneProgressSink{[&](const RCloneSyncStats& stats) {
          EXPECT_EQ(stats.unitsTotal, kStatsLines);
          seen.push_back(stats.unitsDone);
        }});
    ADD_FAILURE() << "the run should have failed";
  } catch (const SyncError& error) {
    EXPECT_EQ(error.caseName(), "syncFailed");
    EXPECT_EQ(error.stderrData(), stream);
  }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kStatsLines));
  for (int i = 0; i < kStatsLines; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i + 1) << i;
  EXPECT_EQ(readFile(container_ / "rclone-error.log"), stream);
  EXPECT_FALSE(fs::exists(container_ / "rclone.log"));
}

TEST_F(RCloneRunnerOutput, ALogPastItsCapRestartsAndNeverGrowsMuchBeyondIt) {
  // 3 MiB of numbered lines on standard output, appended to a log that is already near the cap.
  std::string stream;
  for (int i = 0; stream.size() < 3 * 1024 * 1024; ++i) stream += "line " + std::to_string(i) + "\n";
  writeFile(dir_ / "stream", stream);
  const std::string earlier(RCloneRunner::logCapBytes - 10, 'o');
  writeFile(container_ / "rclone.log", earlier);
  run(writeScript(dir_ / "rclone", "cat '" + (dir_ / "stream").string() + "'"));

  const std::string log = readFile(container_ / "rclone.log");
  ASSERT_FALSE(log.empty());
  EXPECT_LE(log.size(), static_cast<std::size_t>(RCloneRunner::logCapBytes) + 4096);
  // What is left is the end of the stream, since the last time the file was emptied.
  EXPECT_TRUE(stream.ends_with(log));
  EXPECT_EQ(log.find('o'), std::string::npos);
}

TEST_F(RCloneRunnerOutput, ALogFileRemovedDuringTheRunIsMadeAgain) {
  const fs::path log = container_ / "rclone-error.log";
  const auto script = writeScript(dir_ / "rclone", "echo first >&2\n"
                                                   "while [ ! -s '" + log.string() + "' ]; do sleep 0.01; done\n"
                                                   "rm '" + log.string() + "'\necho second >&2");
  run(script);
  EXPECT_EQ(readFile(log), "second\n");
}

}  // namespace
}  // namespace tolvane
