/*
 * Checks how lsof's field output becomes the list of processes that hold a volume. Parsing cases
 * feed text straight to the static `parse`, while the others call `processesUsing` on a recording
 * runner whose result or error was queued before the call. In the text, the first letter of a line
 * is its tag: p starts a process, c gives its command, f a descriptor and n a name. A line belongs
 * to the last p line above it, so the order of the lines carries the meaning.
 */
#include "core/mounting/ProcessRunnerError.h"
#include "support/RecordingProcessRunner.h"
#include "core/mounting/VolumeUsageInspector.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Ends each part with a newline, the last one too, as lsof does with one field per line: {"p1",
// "ca"} gives "p1\nca\n".
std::string lines(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) {
    out += part;
    out += '\n';
  }
  return out;
}

TEST(VolumeUsageInspector, RunsLsofWithFieldOutputOverTheMountPath) {
  auto runner = std::make_shared<RecordingProcessRunner>();
  // lsof also exits with 1 when it finds nothing, so this status with no output has to read as "no
  // holders" and not as a failure.
  runner->enqueue(ProcessResult{.exitCode = 1});
  const VolumeUsageInspector inspector(runner, 1);
  EXPECT_TRUE(inspector.processesUsing("/home/a/-odd path").empty());
  // The plain form: no environment overlay.
  EXPECT_EQ(runner->calls(), (std::vector<RecordingProcessRunner::Call>{
                                 {"/usr/bin/lsof", {"-w", "+c", "0", "-F", "pcfn", "--", "/home/a/-odd path"}, std::nullopt}}));
}

TEST(VolumeUsageInspector, ParsesBlocksIntoProcessesInOrder) {
  struct Case {
    std::string name;
    std::string output;
    std::vector<VolumeProcess> expected;
  };
  // Expected values read {process id, command, open files, working directories}. In the repeated
  // identifier case, p20 comes back after p21 but keeps its first place, with both files and the
  // command "new". In the invalid identifier case, "p12x" starts no process, so what follows it is
  // dropped up to "p13".
  const std::vector<Case> cases = {
      {.name = "working directory and open file",
       .output = lines({"p123", "cbash", "fcwd", "n/mnt/A", "f3", "n/mnt/A/notes.txt"}),
       .expected = {{123, "bash", {"/mnt/A/notes.txt"}, {"/mnt/A"}}}},
      {.name = "own process and indexers are left out",
       .output = lines({"p77",  "cself",
                        "fcwd", "n/mnt/A",
                        "p5",   "cmdworker_shared",
                        "f4",   "n/mnt/A/x",
                        "p6",   "ctracker-miner-f",
                        "fcwd", "n/mnt/A",
                        "p7",   "cbaloo_file",
                        "f9",   "n/mnt/A/y",
                        "p8",   "cTolvaneHelper",
                        "f12",  "n/mnt/A",
                        "p9",   "cvim",
                        "f5",   "n/mnt/A/z"}),
       .expected = {{9, "vim", {"/mnt/A/z"}, {}}}},
      {.name = "a block without a command is listed with an empty command",
       .output = lines({"p40", "f3", "n/mnt/A/a"}),
       .expected = {{40, "", {"/mnt/A/a"}, {}}}},
      {.name = "names before any process and after an invalid identifier are ignored",
       .output = lines({"n/mnt/A/orphan", "p12x", "cghost", "f3", "n/mnt/A/ghost", "p13", "ccat", "f3", "n/mnt/A/c"}),
       .expected = {{13, "cat", {"/mnt/A/c"}, {}}}},
      {.name = "repeated identifier merges its lists and keeps the later command",
       .output = lines(
           {"p20", "cold", "f3", "n/mnt/A/1", "p21", "cother", "fcwd", "n/mnt/A", "p20", "cnew", "f4", "n/mnt/A/2"}),
       .expected = {{20, "new", {"/mnt/A/1", "/mnt/A/2"}, {}}, {21, "other", {}, {"/mnt/A"}}}},
      {.name = "twd counts as a working directory; txt, mem and a name before any descriptor are open files",
       .output = lines({"p30", "cx", "n/mnt/A/first", "ftwd", "n/mnt/A/t", "ftxt", "n/mnt/A/bin/x", "fmem",
                        "n/mnt/A/lib.so", "n/mnt/A/lib2.so"}),
       .expected = {{30, "x", {"/mnt/A/first", "/mnt/A/bin/x", "/mnt/A/lib.so", "/mnt/A/lib2.so"}, {"/mnt/A/t"}}}},
      {.name = "empty output", .output = "", .expected = {}},
      {.name = "unknown tags and blank lines are skipped",
       .output = lines({"p50", "", "Lroot", "cz", "fcwd", "n/mnt/A"}),
       .expected = {{50, "z", {}, {"/mnt/A"}}}},
  };
  for (const auto& c : cases) {
    // 77 is passed as the caller's own process id; only the second case has a p77 block to lose.
    EXPECT_EQ(VolumeUsageInspector::parse(c.output, 77), c.expected) << c.name;
  }
}

TEST(VolumeUsageInspector, NameThatIsNotUtf8KeepsEveryHolder) {
  // Strict decoding of the whole output would give the empty text, and with it no holder at all:
  // the volume would look free while three processes use it.
  const std::string output =
      lines({"p1", "ca", "fcwd", "n/mnt/A", "p2", "cb\xFF", "f3", "n/mnt/A/bad\xFFname", "p3", "cc", "f4", "n/mnt/A/ok"});
  auto runner = std::make_shared<RecordingProcessRunner>();
  // The text is empty and the bytes are kept, as the system runner reports output that is not
  // UTF-8. The holders can therefore only come from `stdoutData`.
  runner->enqueue(ProcessResult{.exitCode = 0, .stdout = "", .stdoutData = output});
  const auto processes = VolumeUsageInspector(runner, 99).processesUsing("/mnt/A");
  ASSERT_EQ(processes.size(), 3u);
  // The byte FF becomes the replacement character U+FFFD, which is EF BF BD in UTF-8; the bytes
  // around it stay.
  EXPECT_EQ(processes[1].command, "b\xEF\xBF\xBD");
  EXPECT_EQ(processes[1].openFiles, std::vector<std::string>{"/mnt/A/bad\xEF\xBF\xBDname"});
  EXPECT_EQ(processes[2].openFiles, std::vector<std::string>{"/mnt/A/ok"});
}

TEST(VolumeUsageInspector, RunnerFailuresReachTheCallerUnchanged) {
  auto runner = std::make_shared<RecordingProcessRunner>();
  runner->enqueueError(ProcessRunnerError(ProcessOutputStream::stdout_, {}, "broken pipe"));
  const VolumeUsageInspector inspector(runner, 1);
  // An empty list in place of the exception would say that nobody uses the volume.
  EXPECT_THROW((void)inspector.processesUsing("/mnt/A"), ProcessRunnerError);
}

TEST(VolumeUsageInspector, IgnoredNamesMatchExactlyOrAsTheKernelCutsThem) {
  // Linux keeps 15 characters of a command name, so "tracker-miner-fs-3" can also show up as
  // "tracker-miner-f".
  for (const std::string_view ignored : {"mds", "mdworker", "baloo_file", "baloo_file_extr", "tracker-extract",
                                         "tracker-miner-f", "tracker-miner-fs-3", "TolvaneHelper"}) {
    EXPECT_TRUE(VolumeUsageInspector::isIgnoredCommand(ignored)) << ignored;
  }
  // Neither other letter case nor a shorter prefix matches: "baloo_file_ext" has 14 characters,
  // one fewer than the kernel's cut. The empty name is kept too, so a process without a command
  // stays listed.
  for (const std::string_view kept : {"MDS", "baloo", "baloo_file_ext", "tracker", "tolvanehelper", "TolvaneHelpe", ""}) {
    EXPECT_FALSE(VolumeUsageInspector::isIgnoredCommand(kept)) << kept;
  }
}

}  // namespace
}  // namespace tolvane
