/*
 * Runs the built tool as a child process and checks exit status, standard output and standard
 * error from the outside. Two tables drive most of it: one pairs argument lists with fragments of
 * the expected output, the other pairs size texts with the error they cause. In both, status 64
 * means the arguments were refused by the parser, and 1 that a parsed command then failed. The
 * fixture gives each test its own home, which the runs inside that test share. The last test runs
 * the terminal probe instead, to pin down the table layout.
 */
#include "support/BuildPaths.h"
#include "support/ProcessRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tolvane::test {
namespace {

class ToolBinary : public ::testing::Test {
 protected:
  // Callers pass the arguments alone; the program's path is put in front here. The list is taken
  // by value, so a table row is not changed by the insertion.
  ProcessOutput tool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ::tolvane::test::toolProgram());
    // A home of its own: the tool's data directory, log file and preferences land here.
    return runProcess(arguments, {{"HOME", home_.path().string()},
                                  {"PATH", "/usr/bin:/bin"},
                                  {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                                  {"TOLVANE_APP_SUPPORT_DIR", (home_.path() / "data").string()}});
  }
  TempDir home_{"tolvane-cli-it"};
};

// One run of the tool. The texts are fragments looked for anywhere in the stream, not the whole
// output.
struct ParserCase {
  std::vector<std::string> arguments;
  int status;
  const char* outContains;  // null: standard output stays empty
  const char* errContains;  // null: standard error stays empty
};

// The place of an option matters: --debug is refused with 64 before the subcommand and accepted
// after it. The create rows without --help all stop in the parser, so no row leaves a volume
// behind for the list rows.
TEST_F(ToolBinary, ParserTable) {
  const std::vector<ParserCase> cases{
      {.arguments = {}, .status = 0, .outContains = "Manage Tolvanes from the terminal.", .errContains = nullptr},
      {.arguments = {"--help"}, .status = 0, .outContains = "Subcommands:", .errContains = nullptr},
      {.arguments = {"-h"}, .status = 0, .outContains = "list, ls", .errContains = nullptr},
      {.arguments = {"--version"}, .status = 0, .outContains = "0.1.0\n", .errContains = nullptr},
      {.arguments = {"remote"}, .status = 0, .outContains = "Usage: tolvane remote", .errContains = nullptr},
      {.arguments = {"create", "--help"},
       .status = 0,
       .outContains = "--file-comparison-method",
       .errContains = nullptr},
      {.arguments = {"remote", "setup", "--help"},
       .status = 0,
       .outContains = "--secret-access-key",
       .errContains = nullptr},
      {.arguments = {"--debug", "list"},
       .status = 64,
       .outContains = nullptr,
       .errContains = "tolvane: The following argument was not expected: --debug\n"},
      {.arguments = {"remote", "--debug", "list"},
       .status = 64,
       .outContains = nullptr,
       .errContains = "See 'tolvane remote --help'."},
      {.arguments = {"--version", "list"}, .status = 0, .outContains = "0.1.0", .errContains = nullptr},
      {.arguments = {"frobnicate"}, .status = 64, .outContains = nullptr, .errContains = "tolvane: "},
      {.arguments = {"list", "--bogus"},
       .status = 64,
       .outContains = nullptr,
       .errContains = "Usage: tolvane list [OPTIONS]"},
      {.arguments = {"info"}, .status = 64, .outContains = nullptr, .errContains = "tolvane: ref is required"},
      {.arguments = {"create", "/tmp/x"},
       .status = 64,
       .outContains = nullptr,
       .errContains = "tolvane: --size is required"},
      {.arguments = {"create", "/tmp/x", "-s", "1G", "--file-comparison-method", "fast"},
       .status = 64,
       .outContains = nullptr,
       .errContains = "sizeAndModTime"},
      {.arguments = {"list", "--debug"},
       .status = 0,
       .outContains = "URL  SIZE  STATE  MOUNT PATH\n",
       .errContains = nullptr},
      {.arguments = {"ls", "-a"}, .status = 0, .outContains = "URL  SIZE  STATE  MOUNT PATH\n", .errContains = nullptr},
      {.arguments = {"remote", "info", "ram://x", "--debug"},
       .status = 1,
       .outContains = nullptr,
       .errContains = "tolvane: no volume matches 'ram://x' in the repository"},
      {.arguments = {"--generate-completion-script", "fish"},
       .status = 0,
       .outContains = "complete -c tolvane",
       .errContains = nullptr},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.arguments) joined += a + " ";
    // Names the row in a failure message; the checks are EXPECTs, so one bad row does not hide
    // those after it.
    SCOPED_TRACE(joined);
    const ProcessOutput run = tool(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Null is a check too, not a skipped one: a stray warning on a stream that should be silent
    // fails the row.
    if (c.outContains) {
      EXPECT_NE(run.out.find(c.outContains), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.out, "");
    }
    if (c.errContains) {
      EXPECT_NE(run.err.find(c.errContains), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
  }
}

// Only standard output is compared; the status of both calls is covered by the table above.
TEST_F(ToolBinary, HelpWithoutSubcommandIsTheRootHelp) {
  EXPECT_EQ(tool({}).out, tool({"--help"}).out);
}

// A null line stands for the upper limit, whose message contains a number that depends on the
// machine.
struct SizeCase {
  const char* size;
  const char* errLine;  // the whole standard error
};

// Each row stops at a different check or at an edge of one. A bare number and a decimal fraction
// do not parse at all. The row of twenty nines is about 10^20, more than 64 bits can hold, and
// gets the same message as zero. 15MB is one below the minimum, and 16M in the second loop is the
// minimum itself.
TEST_F(ToolBinary, SizeParserTable) {
  const std::vector<SizeCase> cases{
      {.size = "512", .errLine = "tolvane: cannot parse size '512' (expected forms: 512MB, 1GB, 2G)\n"},
      {.size = "1.5GB", .errLine = "tolvane: cannot parse size '1.5GB' (expected forms: 512MB, 1GB, 2G)\n"},
      {.size = "0.5GB", .errLine = "tolvane: cannot parse size '0.5GB' (expected forms: 512MB, 1GB, 2G)\n"},
      {.size = "MB512", .errLine = "tolvane: cannot parse size 'MB512' (expected forms: 512MB, 1GB, 2G)\n"},
      {.size = "0MB", .errLine = "tolvane: size must be positive\n"},
      {.size = "99999999999999999999MB", .errLine = "tolvane: size must be positive\n"},
      {.size = "512KB", .errLine = "tolvane: unknown unit 'KB' (use MB or GB)\n"},
      {.size = "   ", .errLine = "tolvane: size is empty\n"},
      {.size = "15MB", .errLine = "tolvane: size must be at least 16 MB\n"},
      {.size = "9999999G", .errLine = nullptr},  // above 75 % of any machine's memory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const ProcessOutput run = tool({"create", (home_.path() / "vol").string(), "--size", c.size});
    // Status 1, not 64: the parser takes any text for --size, and the command itself judges it.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    if (c.errLine) {
      EXPECT_EQ(run.err, c.errLine);
    } else {
      // rfind from position 0 tests for a prefix. The text before and after the number is checked,
      // and the number itself is left open.
      EXPECT_EQ(run.err.rfind("tolvane: size must be at most ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find(" MB (75% of physical RAM)\n"), std::string::npos) << run.err;
    }
  }
  // Accepted sizes get past the size checks to the reference check (a link to no volume: nothing
  // is mounted).
  for (const char* size : {"512MB", " 2g ", "1 024 mb", "16M"}) {
    SCOPED_TRACE(size);
    // The reference error can only appear once the size has passed, so it proves the size was
    // accepted. The list shows that lower case and spaces, even between digits, are allowed. The
    // 2g row needs a machine with about 2.7 GB of memory, as 2 GB must fit within 75 % of it.
    const ProcessOutput run = tool({"create", "ram://nothing", "--size", size});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tolvane: 'ram://nothing' is a ram:// reference but no matching volume exists\n");
  }
}

TEST_F(ToolBinary, TableLayoutOnAPipe) {
  const ProcessOutput run = runProcess({::tolvane::test::terminalProbe(), "table"}, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "URL         SIZE    STATE      MOUNT PATH\n"
            "ram://Work  512 MB  mounted    /home/u/Work\n"
            "ram://Caf\u00E9  2 GB    unmounted  /home/u/Caf\u00E9\n"
            "ram://x\n");
}

}  // namespace
}  // namespace tolvane::test
