#include "core/rclone/RCloneOutput.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

std::vector<RCloneSyncStats> statsOf(std::string_view line) {
  std::vector<RCloneSyncStats> seen;
  handleStatsLine(line, RCloneProgressSink{[&](const RCloneSyncStats& stats) { seen.push_back(stats); }});
  return seen;
}

TEST(RCloneStatsLine, TurnsAStatsObjectIntoUnitsBytesAndPercent) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<RCloneSyncStats> expected;
  };
  const std::vector<Case> cases = {
      {"worked example",
       R"j({"level":"info","stats":{"transfers":3,"checks":7,"totalTransfers":5,"totalChecks":10,"bytes":400,"totalBytes":1000}})j",
       {{10, 15, 400, 1000, 40}}},
      {"all zero gives -1", R"j({"stats":{"bytes":0,"checks":0,"totalBytes":0,"totalChecks":0,"totalTransfers":0,"transfers":0}})j",
       {{0, 0, 0, 0, -1}}},
      {"missing numbers count as 0", R"j({"stats":{"bytes":5}})j", {{0, 0, 5, 0, -1}}},
      {"non-numeric values count as 0", R"j({"stats":{"bytes":"5","totalBytes":10}})j", {{0, 0, 0, 10, 0}}},
      {"beyond the totals is 100", R"j({"stats":{"transfers":9,"totalTransfers":2,"bytes":900,"totalBytes":100}})j",
       {{9, 2, 900, 100, 100}}},
      {"huge byte counts do not overflow",
       R"j({"stats":{"bytes":4611686018427387904,"totalBytes":9223372036854775000}})j",
       {{0, 0, 4611686018427387904, 9223372036854775000, 50}}},
      {"float counts beyond 64 bits are held to the range",
       R"j({"stats":{"transfers":1e30,"checks":1e300,"totalTransfers":2e30,"bytes":-1e30,"totalBytes":9223372036854775808.0}})j",
       {{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MAX, 0}}},
      {"sums beyond 64 bits are held to the range",
       R"j({"stats":{"transfers":9223372036854775807,"checks":9223372036854775807,"totalTransfers":9223372036854775807,"totalChecks":1,"bytes":9223372036854775807,"totalBytes":1}})j",
       {{INT64_MAX, INT64_MAX, INT64_MAX, 1, 100}}},
      {"ordinary message", R"j({"level":"info","msg":"Copied (new)","object":"a"})j", {}},
      {"stats is not an object", R"j({"stats":3})j", {}},
      {"not JSON", "2026/12/16 06:41:43 Failed to sync: x", {}},
      {"JSON array", "[1,2]", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(statsOf(c.line), c.expected) << c.name;
}

TEST(RCloneStatsLine, ReadsTheRecordedLocalRun) {
  std::ifstream file(std::string(TOLVANE_SOURCE_DIR) + "/tests/core/rclone/fixtures/local-success.stderr");
  std::vector<RCloneSyncStats> seen;
  const RCloneProgressSink sink{[&](const RCloneSyncStats& stats) { seen.push_back(stats); }};
  for (std::string line; std::getline(file, line);) handleStatsLine(line, sink);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().percent, 100);
  EXPECT_EQ(seen.back().unitsTotal, 3);  // three files in the recorded tree
}

TEST(RCloneStderrLine, OneReadingAgreesWithTheStatsAndErrorReadings) {
  const std::vector<std::string> lines = {
      R"j({"level":"info","stats":{"transfers":3,"totalTransfers":5,"bytes":4,"totalBytes":10}})j",
      R"j({"level":"error","msg":"disk full","stats":{"transfers":1,"totalTransfers":2}})j",
      R"j({"level":"error","msg":"Failed to copy: x"})j" "\r",
      R"j({"level":"critical","msg":7})j",
      R"j({"level":"info","msg":"Copied (new)","object":"connection refused"})j",
      R"j({"stats":{"bytes":1},"stats":3})j",
      "2026/12/16 06:41:43 Failed to sync: x",
      "Error: unknown flag: --partial-suffix\r",
      "[1,2]",
      "\"just a string\"",
      "",
      "\r",
      "\r\r",
      " \t ",
      " \v ",
      R"j({"level":"error","msg":"cut short")j",
  };
  for (const auto& line : lines) {
    std::vector<RCloneSyncStats> seen;
    const auto message =
        handleStderrLine(line, RCloneProgressSink{[&](const RCloneSyncStats& stats) { seen.push_back(stats); }});
    EXPECT_EQ(seen, statsOf(line)) << line;
    EXPECT_EQ(message, rcloneErrorMessage(line)) << line;
  }
}

TEST(RCloneErrorText, KeepsErrorMessagesAndPlainLinesOnly) {
  const std::string output =
      R"j({"level":"warning","msg":"Config file not found - using defaults"})j" "\n"
      R"j({"level":"info","msg":"Copied (new)","object":"connection refused"})j" "\n"
      R"j({"level":"error","msg":"Failed to copy: disk trouble","object":"connection refused"})j" "\n"
      R"j({"level":"critical","msg":"something fatal"})j" "\n"
      R"j({"level":"info","msg":"\nTransferred: 1","stats":{"lastError":"no such host"}})j" "\n"
      "\n"
      "2026/12/16 06:41:43 Failed to sync: disk trouble\r\n";
  EXPECT_EQ(rcloneErrorText(output),
            "Failed to copy: disk trouble\nsomething fatal\n2026/12/16 06:41:43 Failed to sync: disk trouble");
  EXPECT_EQ(rcloneErrorText(""), "");
}

TEST(RCloneClassifiers, PhraseTables) {
  struct Case {
    std::string text;
    bool network;
    RCloneFailureClass failureClass;
    bool churn;
    VerificationFailureKind verification;
  };
  using F = RCloneFailureClass;
  using V = VerificationFailureKind;
  const std::vector<Case> cases = {
      {"dial tcp: I/O TIMEOUT", true, F::network, false, V::noConnection},
      {"operation not permitted; connection refused", true, F::localIO, false, V::noConnection},
      {"errno -1", false, F::localIO, false, V::other},
      {"open x: no such file or directory", false, F::localIO, true, V::other},
      {"permission denied and no such file or directory", false, F::localIO, false, V::other},
      {"source file is being updated", false, F::other, true, V::other},
      {"source file is being updated; no space left on device", false, F::other, false, V::other},
      {"Disk Full while object not found", false, F::other, false, V::other},
      {"object not found", false, F::other, true, V::other},
      {"deadline exceeded", true, F::network, false, V::other},
      {"NoSuchBucket: gone", false, F::other, false, V::bucketNotFound},
      {"access denied; no such host", true, F::network, false, V::hostNotFound},
      {"SignatureDoesNotMatch", false, F::other, false, V::invalidCredentials},
      {"directory not found", false, F::other, true, V::bucketNotFound},
      {"unexpected EOF", true, F::network, false, V::other},
      {"", false, F::other, false, V::other},
      // rclone writes this after any failed listing: alone it is local I/O, beside a network
      // cause the network cause wins.
      {"not deleting files as there were IO errors", false, F::localIO, false, V::other},
      {"not deleting files as there were IO errors\nconnect: connection refused", true, F::network, false,
       V::noConnection},
      {"not deleting files as there were IO errors\nopen a: operation not permitted\nno such host", true,
       F::localIO, false, V::hostNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isNetworkFailure(c.text), c.network) << c.text;
    EXPECT_EQ(classifyRCloneFailure(c.text), c.failureClass) << c.text;
    EXPECT_EQ(isSourceChurn(c.text), c.churn) << c.text;
    EXPECT_EQ(classifyVerificationFailure(c.text), c.verification) << c.text;
  }
}

std::string recorded(const std::string& name) {
  std::ifstream file(std::string(TOLVANE_SOURCE_DIR) + "/tests/core/rclone/fixtures/" + name + ".stderr");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Outputs of the installed rclone, recorded by fixtures/record.sh.
TEST(RCloneClassifiers, RecordedRealOutputs) {
  struct Case {
    const char* name;
    bool network;
    RCloneFailureClass failureClass;
    bool churn;
  };
  using F = RCloneFailureClass;
  const std::vector<Case> cases = {
      {"network-refused", true, F::network, false},
      {"network-no-host", true, F::network, false},
      // The tree holds a file named "connection refused": its INFO line must not make these look
      // like network failures (a save would go to the fallback instead of failing).
      {"disk-full", false, F::localIO, false},
      {"operation-not-permitted", false, F::localIO, false},
      {"source-missing", false, F::localIO, true},
      {"unknown-flag", false, F::other, false},
      {"local-success", false, F::other, false},
  };
  for (const auto& c : cases) {
    const std::string raw = recorded(c.name);
    ASSERT_FALSE(raw.empty()) << c.name;
    const std::string errors = rcloneErrorText(raw);
    EXPECT_EQ(isNetworkFailure(errors), c.network) << c.name << ":\n" << errors;
    EXPECT_EQ(classifyRCloneFailure(errors), c.failureClass) << c.name << ":\n" << errors;
    EXPECT_EQ(isSourceChurn(errors), c.churn) << c.name << ":\n" << errors;
  }
  // What the raw output would have said: the file name alone made it a network failure.
  EXPECT_TRUE(isNetworkFailure(recorded("disk-full")));
  EXPECT_TRUE(rcloneErrorText(recorded("local-success")).empty());
}

}  // namespace
}  // namespace tolvane
