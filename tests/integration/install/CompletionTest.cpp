// The bash completion the build generates, run in a real bash against the built tool: volume
// arguments offer the registered volumes' ram:// links (and files), value options offer nothing.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/BuildPaths.h"
#include "support/ProcessRun.h"
#include "support/TempDir.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

class BashCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount the volume it registers";
    fs::create_directories(home_);
    fs::create_directories(bin_);
    fs::create_symlink(::tolvane::test::toolProgram(), bin_ / "tolvane");
    std::ofstream(dir_ / "a-file.txt") << "x";
    // A registered volume whose name needs percent-encoding; unmounted again at once.
    const auto created = tool({"create", (dir_ / "My Vol").string(), "--size", "16MB", "--no-sync-folder"});
    ASSERT_EQ(created.status, 0) << created.err;
    const auto unmounted = tool({"unmount", "ram://My%20Vol"});
    ASSERT_EQ(unmounted.status, 0) << unmounted.err;
  }
  void TearDown() override {
    // Whatever the test did, nothing stays mounted.
    ::umount2((dir_ / "My Vol").c_str(), MNT_DETACH);
  }

  std::map<std::string, std::string> environment() const {
    return {{"HOME", home_.string()},
            {"PATH", bin_.string() + ":/usr/bin:/bin"},
            {"TOLVANE_HELPER_SOCKET", (dir_ / "no-helper.sock").string()}};
  }
  ProcessOutput tool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {::tolvane::test::toolProgram()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProcess(command, environment(), dir_.path());
  }

  // The candidates bash offers for `line` (typed up to its end), split into words the way bash
  // splits them (at blanks and at ':'), one per line.
  std::vector<std::string> complete(const std::string& line) const {
    const std::string script = (dir_ / "tolvane.bash").string();
    const auto generated = tool({"--generate-completion-script", "bash"});
    std::ofstream(script) << generated.out;
    const std::string driver =
        "source \"$1\"\n"
        "COMP_LINE=\"$2\"; COMP_POINT=${#COMP_LINE}\n"
        "read -r -a COMP_WORDS <<< \"${COMP_LINE//:/ : }\"\n"
        "[[ \"$COMP_LINE\" == *[[:space:]] || \"$COMP_LINE\" == *: ]] && COMP_WORDS+=(\"\")\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "_tolvane\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const auto run = runProcess({"/bin/bash", "-c", driver, "bash", script, line}, environment(), dir_.path());
    std::vector<std::string> words;
    std::istringstream lines(run.out);
    for (std::string word; std::getline(lines, word);) {
      if (!word.empty()) words.push_back(word);
    }
    return words;
  }

  TempDir dir_{"h8-completion"};
  fs::path home_ = dir_ / "home";
  fs::path bin_ = dir_ / "bin";
};

bool has(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

TEST_F(BashCompletion, VolumesAndValues) {
  // A volume argument: the link of every registered volume, and the files here.
  for (const char* command : {"info", "mount", "unmount", "delete"}) {
    SCOPED_TRACE(command);
    const auto words = complete(std::string("tolvane ") + command + " ");
    EXPECT_TRUE(has(words, "ram://My%20Vol"));
    EXPECT_TRUE(has(words, "a-file.txt"));
  }
  // bash splits "ram://My" at the colon: the candidate is what follows "ram:".
  EXPECT_EQ(complete("tolvane info ram://M"), std::vector<std::string>{"//My%20Vol"});
  EXPECT_EQ(complete("tolvane remote unset ram://"), std::vector<std::string>{"//My%20Vol"});
  EXPECT_EQ(complete("tolvane info ram://X"), std::vector<std::string>{});
  // Value options offer nothing, least of all the files here.
  for (const char* line :
       {"tolvane create x --size ", "tolvane create x -n ", "tolvane remote setup x y --bucket ",
        "tolvane remote setup x y --access-key-id ", "tolvane remote setup x y --secret-access-key "}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(complete(line), std::vector<std::string>{});
  }
  // Fixed choices and subcommands as before.
  const auto methods = complete("tolvane create x --file-comparison-method ");
  EXPECT_TRUE(has(methods, "checksum"));
  EXPECT_EQ(complete("tolvane unm"), std::vector<std::string>{"unmount"});
}

// fish, where it is installed: the same offers through its own completion engine.
TEST_F(BashCompletion, FishOffersTheSame) {
  if (::access("/usr/bin/fish", X_OK) != 0) GTEST_SKIP() << "fish is not installed";
  const std::string script = (dir_ / "tolvane.fish").string();
  std::ofstream(script) << tool({"--generate-completion-script", "fish"}).out;
  const auto complete = [&](const std::string& line) {
    const auto run = runProcess({"/usr/bin/fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]", script,
                                 line},
                                environment(), dir_.path());
    std::vector<std::string> words;
    std::istringstream lines(run.out);
    for (std::string word; std::getline(lines, word);) words.push_back(word.substr(0, word.find('\t')));
    return words;
  };
  EXPECT_EQ(complete("tolvane info ram"), std::vector<std::string>{"ram://My%20Vol"});
  EXPECT_TRUE(has(complete("tolvane unmount "), "a-file.txt"));
  EXPECT_EQ(complete("tolvane create x --size "), std::vector<std::string>{});
  EXPECT_EQ(complete("tolvane remote setup x y --bucket "), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvane::test
