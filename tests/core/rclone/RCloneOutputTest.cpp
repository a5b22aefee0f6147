/*
 * Pins how rclone's standard error is read, line by line and as a whole, against literal lines and
 * recorded runs. Statistics lines go to a progress sink, while error lines are reduced to plain
 * text in which the classifiers look for phrases. The order matters on that second path: raw
 * output also carries file names that can look like errors, so recorded logs pass through
 * rcloneErrorText before they are classified, except where a test shows the difference.
 * changingSourceFiles takes the raw log instead, because the file names sit in the object field
 * that the reduced text leaves out.
 */
#include "core/rclone/RCloneOutput.h"

#include "core/rclone/RCloneRunner.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// Gathers each report the sink receives for one line. An empty result therefore means the sink was
// not called at all, which is different from one report full of zeros.
std::vector<RCloneSyncStats> statsOf(std::string_view line) {
  std::vector<RCloneSyncStats> seen;
  // The lambda fills the local vector by reference, so the reports have to arrive before
  // handleStatsLine returns.
  handleStatsLine(line, RCloneProgressSink{[&](const RCloneSyncStats& stats) { seen.push_back(stats); }});
  return seen;
}

// In the worked example transfers and checks are added up: 3 + 7 = 10 units done of 5 + 10 = 15.
// The expected 40 matches 400 of 1000 bytes, not 10 of 15 units. Where every total is zero there
// is nothing to divide by, and the percent is -1 so that it cannot be mistaken for 0.
TEST(RCloneStatsLine, TurnsAStatsObjectIntoUnitsBytesAndPercent) {
  struct Case {
    const char* name;
    std::string line;
    // Each entry lists units done, units in total, bytes done, bytes in total and percent, in that
    // order.
    std::vector<RCloneSyncStats> expected;
  };
  // The rows with huge numbers guard the arithmetic. 4611686018427387904 times 100 does not fit
  // into 64 bits, yet the percent must come out as 50. Counts outside the range stick to the
  // nearest limit: 1e30 becomes INT64_MAX, and -1e30 becomes INT64_MIN, which gives 0 percent. The
  // sum 9223372036854775807 + 1 has to stay at INT64_MAX instead of wrapping to a negative number.
  const std::vector<Case> cases = {
      {.name = "worked example",
       .line =
           R"j({"level":"info","stats":{"transfers":3,"checks":7,"totalTransfers":5,"totalChecks":10,"bytes":400,"totalBytes":1000}})j",
       .expected = {{10, 15, 400, 1000, 40}}},
      {.name = "all zero gives -1",
       .line = R"j({"stats":{"bytes":0,"checks":0,"totalBytes":0,"totalChecks":0,"totalTransfers":0,"transfers":0}})j",
       .expected = {{0, 0, 0, 0, -1}}},
      {.name = "missing numbers count as 0", .line = R"j({"stats":{"bytes":5}})j", .expected = {{0, 0, 5, 0, -1}}},
      {.name = "non-numeric values count as 0",
       .line = R"j({"stats":{"bytes":"5","totalBytes":10}})j",
       .expected = {{0, 0, 0, 10, 0}}},
      {.name = "beyond the totals is 100",
       .line = R"j({"stats":{"transfers":9,"totalTransfers":2,"bytes":900,"totalBytes":100}})j",
       .expected = {{9, 2, 900, 100, 100}}},
      {.name = "huge byte counts do not overflow",
       .line = R"j({"stats":{"bytes":4611686018427387904,"totalBytes":9223372036854775000}})j",
       .expected = {{0, 0, 4611686018427387904, 9223372036854775000, 50}}},
      {.name = "float counts beyond 64 bits are held to the range",
       .line =
           R"j({"stats":{"transfers":1e30,"checks":1e300,"totalTransfers":2e30,"bytes":-1e30,"totalBytes":9223372036854775808.0}})j",
       .expected = {{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MAX, 0}}},
      {.name = "sums beyond 64 bits are held to the range",
       .line =
           R"j({"stats":{"transfers":9223372036854775807,"checks":9223372036854775807,"totalTransfers":9223372036854775807,"totalChecks":1,"bytes":9223372036854775807,"totalBytes":1}})j",
       .expected = {{INT64_MAX, INT64_MAX, INT64_MAX, 1, 100}}},
      {.name = "ordinary message", .line = R"j({"level":"info","msg":"Copied (new)","object":"a"})j", .expected = {}},
      {.name = "stats is not an object", .line = R"j({"stats":3})j", .expected = {}},
      {.name = "not JSON", .line = "2026/12/16 06:41:43 Failed to sync: x", .expected = {}},
      {.name = "JSON array", .line = "[1,2]", .expected = {}},
      {.name = "empty", .line = "", .expected = {}},
  };
  for (const auto& c : cases) EXPECT_EQ(statsOf(c.line), c.expected) << c.name;
}

TEST(RCloneStatsLine, ReadsTheRecordedLocalRun) {
  std::ifstream file(std::string(::tolvane::test::sourceDir()) + "/tests/core/rclone/fixtures/local-success.stderr");
  std::vector<RCloneSyncStats> seen;
  const RCloneProgressSink sink{[&](const RCloneSyncStats& stats) { seen.push_back(stats); }};
  // Lines without statistics add nothing, so the last element ends up as the final state of the
  // run.
  for (std::string line; std::getline(file, line);) handleStatsLine(line, sink);
  // A fixture that cannot be opened yields no lines and ends the test here; calling back() on an
  // empty vector would be undefined behaviour.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().percent, 100);
  EXPECT_EQ(seen.back().unitsTotal, 3);  // three files in the recorded tree
}

// handleStderrLine does in one pass what handleStatsLine and rcloneErrorMessage do separately.
// This test demands only that the results agree; which values are right is settled by the tests of
// the separate readings.
TEST(RCloneStderrLine, OneReadingAgreesWithTheStatsAndErrorReadings) {
  // The lines are picked for places where two parsers could drift apart: an error that also
  // carries statistics, a message that is a number, a repeated "stats" key, JSON that is not an
  // object, a line cut short, and blanks of several kinds. The "\r" stands outside the raw
  // literals because an escape inside them would stay a backslash and a letter.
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

// The file name "connection refused" and the lastError inside the statistics must both vanish,
// since either would later read as a network failure. Kept messages are joined by single newlines,
// with the blank line and the carriage return dropped and no newline at the end.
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

// One text is put to four independent classifiers, so that their different priorities show side by
// side. For "operation not permitted; connection refused" isNetworkFailure says true, while
// classifyRCloneFailure prefers localIO and the verification reports noConnection.
TEST(RCloneClassifiers, PhraseTables) {
  struct Case {
    std::string text;
    bool network;
    RCloneFailureClass failureClass;
    // Hard errors veto churn: "no such file or directory" alone counts, but not beside "permission
    // denied", and "source file is being updated" stops counting beside "no space left on device".
    bool churn;
    // Has an order of its own: "access denied; no such host" is hostNotFound, so an unreachable
    // host outranks refused credentials.
    VerificationFailureKind verification;
  };
  using F = RCloneFailureClass;
  using V = VerificationFailureKind;
  // The first row is in capitals because phrases must match in either case. The empty text belongs
  // here too: it is what a log without errors is reduced to, and it has to match no phrase.
  const std::vector<Case> cases = {
      {.text = "dial tcp: I/O TIMEOUT",
       .network = true,
       .failureClass = F::network,
       .churn = false,
       .verification = V::noConnection},
      {.text = "operation not permitted; connection refused",
       .network = true,
       .failureClass = F::localIO,
       .churn = false,
       .verification = V::noConnection},
      {.text = "errno -1", .network = false, .failureClass = F::localIO, .churn = false, .verification = V::other},
      {.text = "open x: no such file or directory",
       .network = false,
       .failureClass = F::localIO,
       .churn = true,
       .verification = V::other},
      {.text = "permission denied and no such file or directory",
       .network = false,
       .failureClass = F::localIO,
       .churn = false,
       .verification = V::other},
      {.text = "source file is being updated",
       .network = false,
       .failureClass = F::other,
       .churn = true,
       .verification = V::other},
      {.text = "source file is being updated; no space left on device",
       .network = false,
       .failureClass = F::other,
       .churn = false,
       .verification = V::other},
      {.text = "Disk Full while object not found",
       .network = false,
       .failureClass = F::other,
       .churn = false,
       .verification = V::other},
      {.text = "object not found", .network = false, .failureClass = F::other, .churn = true, .verification = V::other},
      {.text = "deadline exceeded",
       .network = true,
       .failureClass = F::network,
       .churn = false,
       .verification = V::other},
      {.text = "NoSuchBucket: gone",
       .network = false,
       .failureClass = F::other,
       .churn = false,
       .verification = V::bucketNotFound},
      {.text = "access denied; no such host",
       .network = true,
       .failureClass = F::network,
       .churn = false,
       .verification = V::hostNotFound},
      {.text = "SignatureDoesNotMatch",
       .network = false,
       .failureClass = F::other,
       .churn = false,
       .verification = V::invalidCredentials},
      {.text = "directory not found",
       .network = false,
       .failureClass = F::other,
       .churn = true,
       .verification = V::bucketNotFound},
      {.text = "unexpected EOF", .network = true, .failureClass = F::network, .churn = false, .verification = V::other},
      {.text = "", .network = false, .failureClass = F::other, .churn = false, .verification = V::other},
      // rclone writes this after any failed listing: alone it is local I/O, beside a network
      // cause the network cause wins.
      {.text = "not deleting files as there were IO errors",
       .network = false,
       .failureClass = F::localIO,
       .churn = false,
       .verification = V::other},
      {.text = "not deleting files as there were IO errors\nconnect: connection refused",
       .network = true,
       .failureClass = F::network,
       .churn = false,
       .verification = V::noConnection},
      {.text = "not deleting files as there were IO errors\nopen a: operation not permitted\nno such host",
       .network = true,
       .failureClass = F::localIO,
       .churn = false,
       .verification = V::hostNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isNetworkFailure(c.text), c.network) << c.text;
    EXPECT_EQ(classifyRCloneFailure(c.text), c.failureClass) << c.text;
    EXPECT_EQ(isSourceChurn(c.text), c.churn) << c.text;
    EXPECT_EQ(classifyVerificationFailure(c.text), c.verification) << c.text;
  }
}

// Reads a whole fixture into a string. A missing file gives an empty string and no error, so a
// caller whose expectations an empty text could meet has to check for that first.
std::string recorded(const std::string& name) {
  std::ifstream file(std::string(::tolvane::test::sourceDir()) + "/tests/core/rclone/fixtures/" + name + ".stderr");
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
      {.name = "network-refused", .network = true, .failureClass = F::network, .churn = false},
      {.name = "network-no-host", .network = true, .failureClass = F::network, .churn = false},
      // The tree holds a file named "connection refused": its INFO line must not make these look
      // like network failures (a save would go to the fallback instead of failing).
      {.name = "disk-full", .network = false, .failureClass = F::localIO, .churn = false},
      {.name = "operation-not-permitted", .network = false, .failureClass = F::localIO, .churn = false},
      {.name = "source-missing", .network = false, .failureClass = F::localIO, .churn = true},
      {.name = "unknown-flag", .network = false, .failureClass = F::other, .churn = false},
      {.name = "local-success", .network = false, .failureClass = F::other, .churn = false},
      // A log that grew while it was read, refused in the two ways rclone has.
      {.name = "changing-sizes-differ", .network = false, .failureClass = F::localIO, .churn = false},
      {.name = "changing-being-updated", .network = false, .failureClass = F::localIO, .churn = true},
  };
  for (const auto& c : cases) {
    const std::string raw = recorded(c.name);
    // Without this check a lost fixture could pass unnoticed: an empty text classifies as no
    // network failure, F::other and no churn, exactly what "unknown-flag" and "local-success"
    // expect.
    ASSERT_FALSE(raw.empty()) << c.name;
    // Classification runs on the reduced text, as the phrase search cannot tell a message from a
    // file name.
    const std::string errors = rcloneErrorText(raw);
    EXPECT_EQ(isNetworkFailure(errors), c.network) << c.name << ":\n" << errors;
    EXPECT_EQ(classifyRCloneFailure(errors), c.failureClass) << c.name << ":\n" << errors;
    EXPECT_EQ(isSourceChurn(errors), c.churn) << c.name << ":\n" << errors;
  }
  // What the raw output would have said: the file name alone made it a network failure.
  EXPECT_TRUE(isNetworkFailure(recorded("disk-full")));
  // A successful run leaves no error text at all, which is why its row above expects the same
  // answers as an empty string.
  EXPECT_TRUE(rcloneErrorText(recorded("local-success")).empty());
}

// Which files rclone refused because they changed while it read them: the objects of its error
// lines, each once; nothing from ordinary lines or from other errors.
TEST(RCloneClassifiers, ChangingSourceFilesAreNamedFromTheErrorLines) {
  EXPECT_EQ(changingSourceFiles(recorded("changing-sizes-differ")), std::vector<std::string>{"growing.log"});
  EXPECT_EQ(changingSourceFiles(recorded("changing-being-updated")), std::vector<std::string>{"growing.log"});
  EXPECT_TRUE(changingSourceFiles(recorded("disk-full")).empty());
  // A missing source counts as churn for isSourceChurn, yet no file is named here: a vanished
  // source is not a file that changed while it was read.
  EXPECT_TRUE(changingSourceFiles(recorded("source-missing")).empty());
  // Six lines, of which three qualify. The INFO line has the wrong level, the plain line has no
  // object to name, and "permission denied" is another kind of error. Of the rest, two name
  // b/x.log and one names a.log.
  const std::string mixed =
      R"j({"level":"info","msg":"source file is being updated","object":"an info line"})j"
      "\n"
      R"j({"level":"error","msg":"Failed to copy: can't copy - source file is being updated","object":"b/x.log"})j"
      "\n"
      "can't copy - source file is being updated (not JSON, no object)\n"
      R"j({"level":"error","msg":"Failed to copy: permission denied","object":"c"})j"
      "\n"
      R"j({"level":"error","msg":"corrupted on transfer: sizes differ 1 vs 2","object":"a.log"})j"
      "\n"
      R"j({"level":"error","msg":"Removing partially written file on error: source file is being updated","object":"b/x.log"})j";
  // The names come in order of first appearance, not sorted, and the second mention of b/x.log is
  // dropped.
  EXPECT_EQ(changingSourceFiles(mixed), (std::vector<std::string>{"b/x.log", "a.log"}));

  // The phrase is matched regardless of case and of the sizes given.
  EXPECT_TRUE(reportsChangingSource("Corrupted on transfer: sizes differ 5 vs 6"));
  // A differing hash shares the words "corrupted on transfer" but is no proof that the source
  // changed; reportsHashMismatch deals with it separately.
  EXPECT_FALSE(reportsChangingSource("corrupted on transfer: md5 hash differ"));
  // An upload whose source gave out before the size listed: the file shrank while it was read.
  EXPECT_EQ(changingSourceFiles(recorded("remote-body-length")), std::vector<std::string>{"big.bin"});
  EXPECT_TRUE(reportsUsageError(rcloneErrorText(recorded("unknown-flag"))));
  // These are real failures of other kinds, and none may be taken for a wrong command line.
  // RecordedRealOutputs already makes sure that these four fixtures are not empty.
  for (const char* name : {"disk-full", "changing-sizes-differ", "operation-not-permitted", "network-refused"}) {
    EXPECT_FALSE(reportsUsageError(rcloneErrorText(recorded(name)))) << name;
  }
}

// What each line of the log says about one file, as rclone 1.60 writes it: the copies of a pass at
// INFO, and the refusals of an upload to a store while a program rewrote the file (recorded
// against s3rver, record-remote.sh).
TEST(RCloneClassifiers, LinesNameTheFilesCopiedAndRefused) {
  // Collects the file reports of a log in line order. The sink does nothing, since only the file
  // part of each reading matters here, and lines that name no file are skipped.
  const auto reports = [](const std::string& text) {
    std::vector<FileReport> files;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (auto file = readStderrLine(line, RCloneProgressSink::noop()).file) files.push_back(*file);
    }
    return files;
  };
  using Kind = FileReport::Kind;
  EXPECT_EQ(
      reports(recorded("local-success")),
      (std::vector<FileReport>{{Kind::copied, "big"}, {Kind::copied, "connection refused"}, {Kind::copied, "sub/f"}}));
  EXPECT_EQ(reports(recorded("remote-hash-mismatch")), (std::vector<FileReport>{{Kind::hashMismatch, "big.bin"}}));
  EXPECT_EQ(reports(recorded("remote-body-length")), (std::vector<FileReport>{{Kind::changingSource, "big.bin"}}));
  // One refused file does not hide the others: the copy of "other" in the same run is still
  // reported, after the refusal as in the log.
  EXPECT_EQ(reports(recorded("changing-sizes-differ")),
            (std::vector<FileReport>{{Kind::changingSource, "growing.log"}, {Kind::copied, "other"}}));
  // A copy rclone found equal by reading the file again stands for a copy of it.
  EXPECT_EQ(reports(R"j({"level":"info","msg":"Updated modification time in destination","object":"a/b"})j"),
            (std::vector<FileReport>{{Kind::copied, "a/b"}}));
  // A line at another level, or without an object, names nothing.
  EXPECT_EQ(reports(R"j({"level":"notice","msg":"Copied (new)","object":"a"})j"
                    "\n"
                    R"j({"level":"error","msg":"corrupted on transfer: sizes differ 1 vs 2"})j"),
            std::vector<FileReport>{});

  EXPECT_TRUE(reportsHashMismatch(rcloneErrorText(recorded("remote-hash-mismatch"))));
  // Differing sizes and differing hashes must stay apart, because the first counts as a changing
  // source by itself and the second does not.
  EXPECT_FALSE(reportsHashMismatch(rcloneErrorText(recorded("changing-sizes-differ"))));
  // A hash mismatch counts as churn only where the runner found that every such file changed.
  const std::string mismatch = rcloneErrorText(recorded("remote-hash-mismatch"));
  // The same text gives both answers: without the third argument the mismatch is treated as
  // damage, and only an explicit true turns it into churn.
  EXPECT_FALSE(RCloneRunner::isSourceChurnUnder(mismatch, "/vol"));
  EXPECT_TRUE(RCloneRunner::isSourceChurnUnder(mismatch, "/vol", true));
  // A body shorter than announced already shows that the source shrank, so this needs no third
  // argument.
  EXPECT_TRUE(RCloneRunner::isSourceChurnUnder(rcloneErrorText(recorded("remote-body-length")), "/vol"));
}

}  // namespace
}  // namespace tolvane
