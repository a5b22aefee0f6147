#include "support/ProcessRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tolvane::test {
namespace {

class ToolBinary : public ::testing::Test {
 protected:
  ProcessOutput tool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TOLVANE_TOOL_PATH);
    // A home of its own: the tool's data directory, log file and preferences land here.
    return runProcess(arguments, {{"HOME", home_.path().string()},
                                  {"PATH", "/usr/bin:/bin"},
                                  {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                                  {"TOLVANE_APP_SUPPORT_DIR", (home_.path() / "data").string()}});
  }
  TempDir home_{"tolvane-cli-it"};
};

struct ParserCase {
  std::vector<std::string> arguments;
  int status;
  const char* outContains;  // null: standard output stays empty
  const char* errContains;  // null: standard error stays empty
};

TEST_F(ToolBinary, ParserTable) {
  const std::vector<ParserCase> cases{
      {{}, 0, "Manage Tolvanes from the terminal.", nullptr},
      {{"--help"}, 0, "Subcommands:", nullptr},
      {{"-h"}, 0, "list, ls", nullptr},
      {{"--version"}, 0, "0.1.0\n", nullptr},
      {{"remote"}, 0, "Usage: tolvane remote", nullptr},
      {{"create", "--help"}, 0, "--file-comparison-method", nullptr},
      {{"remote", "setup", "--help"}, 0, "--secret-access-key", nullptr},
      {{"--debug", "list"}, 64, nullptr, "tolvane: The following argument was not expected: --debug\n"},
      {{"remote", "--debug", "list"}, 64, nullptr, "See 'tolvane remote --help'."},
      {{"--version", "list"}, 0, "0.1.0", nullptr},
      {{"frobnicate"}, 64, nullptr, "tolvane: "},
      {{"list", "--bogus"}, 64, nullptr, "Usage: tolvane list [OPTIONS]"},
      {{"info"}, 64, nullptr, "tolvane: ref is required"},
      {{"create", "/tmp/x"}, 64, nullptr, "tolvane: --size is required"},
      {{"create", "/tmp/x", "-s", "1G", "--file-comparison-method", "fast"}, 64, nullptr, "sizeAndModTime"},
      {{"list", "--debug"}, 0, "URL  SIZE  STATE  MOUNT PATH\n", nullptr},
      {{"ls", "-a"}, 0, "URL  SIZE  STATE  MOUNT PATH\n", nullptr},
      {{"remote", "info", "ram://x", "--debug"}, 1, nullptr, "tolvane: no volume matches 'ram://x' in the repository"},
      {{"--generate-completion-script", "fish"}, 0, "complete -c tolvane", nullptr},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.arguments) joined += a + " ";
    SCOPED_TRACE(joined);
    const ProcessOutput run = tool(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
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

TEST_F(ToolBinary, HelpWithoutSubcommandIsTheRootHelp) {
  EXPECT_EQ(tool({}).out, tool({"--help"}).out);
}

struct SizeCase {
  const char* size;
  const char* errLine;  // the whole standard error
};

TEST_F(ToolBinary, SizeParserTable) {
  const std::vector<SizeCase> cases{
      {"512", "tolvane: cannot parse size '512' (expected forms: 512MB, 1GB, 2G)\n"},
      {"1.5GB", "tolvane: cannot parse size '1.5GB' (expected forms: 512MB, 1GB, 2G)\n"},
      {"0.5GB", "tolvane: cannot parse size '0.5GB' (expected forms: 512MB, 1GB, 2G)\n"},
      {"MB512", "tolvane: cannot parse size 'MB512' (expected forms: 512MB, 1GB, 2G)\n"},
      {"0MB", "tolvane: size must be positive\n"},
      {"99999999999999999999MB", "tolvane: size must be positive\n"},
      {"512KB", "tolvane: unknown unit 'KB' (use MB or GB)\n"},
      {"   ", "tolvane: size is empty\n"},
      {"15MB", "tolvane: size must be at least 16 MB\n"},
      {"9999999G", nullptr},  // above 75 % of any machine's memory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const ProcessOutput run = tool({"create", (home_.path() / "vol").string(), "--size", c.size});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    if (c.errLine) {
      EXPECT_EQ(run.err, c.errLine);
    } else {
      EXPECT_EQ(run.err.rfind("tolvane: size must be at most ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find(" MB (75% of physical RAM)\n"), std::string::npos) << run.err;
    }
  }
  // Accepted sizes get past the size checks to the reference check (a link to no volume: nothing
  // is mounted).
  for (const char* size : {"512MB", " 2g ", "1 024 mb", "16M"}) {
    SCOPED_TRACE(size);
    const ProcessOutput run = tool({"create", "ram://nothing", "--size", size});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tolvane: 'ram://nothing' is a ram:// reference but no matching volume exists\n");
  }
}

TEST_F(ToolBinary, TableLayoutOnAPipe) {
  const ProcessOutput run = runProcess({TOLVANE_PROBE_PATH, "table"}, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "URL         SIZE    STATE      MOUNT PATH\n"
            "ram://Work  512 MB  mounted    /home/u/Work\n"
            "ram://Caf\u00E9  2 GB    unmounted  /home/u/Caf\u00E9\n"
            "ram://x\n");
}

}  // namespace
}  // namespace tolvane::test
