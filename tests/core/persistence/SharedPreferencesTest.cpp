/*
 * Exercises a preferences store that keeps its values in a JSON file, using real files below a
 * fresh temporary directory. One group of checks passes a made-up process context in and looks
 * only at the path that comes back. The others write through the store, then read back through it,
 * through a plain stream or through stat, so contents, file modes and the set-aside copy are
 * checked on disk. The multi-process case forks writers that share nothing but the file path.
 */
#include "core/persistence/SharedPreferences.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace tolvane {
namespace {

class SharedPreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvane-prefs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The two folders above the file do not exist yet, so a first write has to create them.
    file_ = root_ / "config" / "Tolvane" / "preferences.json";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
  std::filesystem::path file_;
};

// The lambdas capture their arguments by value, because the returned context outlives this call. A
// name absent from the map yields nullopt, which is different from a variable set to an empty
// string.
ProcessContext contextWith(std::map<std::string, std::string> environment, std::optional<std::string> passwdHome) {
  ProcessContext context;
  context.environment = [environment](std::string_view name) -> std::optional<std::string> {
    auto found = environment.find(std::string(name));
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  context.uid = 1000;
  context.homeOfUid = [passwdHome](uid_t) { return passwdHome; };
  return context;
}

TEST_F(SharedPreferencesTest, DefaultPathFollowsXdgConfigHome) {
  EXPECT_EQ(SharedPreferences::defaultPath(contextWith({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}}, {})),
            std::filesystem::path("/x/cfg/Tolvane/preferences.json"));
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base-directory rules require.
  EXPECT_EQ(SharedPreferences::defaultPath(contextWith({{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}}, {})),
            std::filesystem::path("/home/u/.config/Tolvane/preferences.json"));
  // With neither variable set, the home directory comes from the lookup by uid.
  EXPECT_EQ(SharedPreferences::defaultPath(contextWith({}, "/home/p")),
            std::filesystem::path("/home/p/.config/Tolvane/preferences.json"));
  EXPECT_EQ(SharedPreferences::defaultPath(contextWith({}, std::nullopt)), std::nullopt);
}

TEST_F(SharedPreferencesTest, MissingFileReadsAsEmpty) {
  const SharedPreferences preferences(file_);
  EXPECT_EQ(preferences.value("analyticsConsent"), std::nullopt);
  EXPECT_EQ(preferences.load(), nlohmann::json::object());
}

TEST_F(SharedPreferencesTest, WritesSortedPrivateAndKeepsOtherKeys) {
  SharedPreferences preferences(file_);
  preferences.setValue("zeta", 1);
  preferences.setValue("analyticsConsent", false);
  EXPECT_EQ(preferences.boolValue("analyticsConsent"), false);
  // The stored value is the number 1, and a typed read does not convert it to true. The key
  // exists, yet boolValue gives nullopt.
  EXPECT_EQ(preferences.boolValue("zeta"), std::nullopt);
  preferences.removeValue("zeta");
  EXPECT_EQ(preferences.value("zeta"), std::nullopt);
  EXPECT_EQ(preferences.boolValue("analyticsConsent"), false);

  std::ifstream in(file_);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The comparison is byte for byte: two-space indent, a final newline, and no trace of the
  // removed key.
  EXPECT_EQ(text, "{\n  \"analyticsConsent\": false\n}\n");
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SharedPreferencesTest, CorruptFileReadsAsEmptyAndIsKeptAsideOnWrite) {
  std::filesystem::create_directories(file_.parent_path());
  // The temporary stream is destroyed at the end of this statement, which flushes the text before
  // the store opens the file.
  std::ofstream(file_) << "[not an object";
  SharedPreferences preferences(file_);
  EXPECT_EQ(preferences.value("analyticsConsent"), std::nullopt);
  preferences.setValue("analyticsConsent", true);
  EXPECT_EQ(preferences.boolValue("analyticsConsent"), true);
  std::ifstream kept(file_.string() + ".corrupt");
  const std::string text((std::istreambuf_iterator<char>(kept)), {});
  EXPECT_EQ(text, "[not an object");
}

TEST_F(SharedPreferencesTest, WritersInSeveralProcessesLoseNoKey) {
  constexpr int kProcesses = 4;
  constexpr int kWrites = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit on both paths. Returning would run the rest of the test
    // and TearDown in the child, deleting the directory while its siblings still write.
    if (child == 0) {
      SharedPreferences preferences(file_);
      try {
        for (int i = 0; i < kWrites; ++i) preferences.setValue("k" + std::to_string(p) + "_" + std::to_string(i), i);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Keys carry the process and write index, such as k2_17, so none collide and 4 * 25 = 100 must
  // remain. A writer that saved from a stale read would drop another's keys and lower the count.
  EXPECT_EQ(SharedPreferences(file_).load().size(), static_cast<std::size_t>(kProcesses * kWrites));
}

TEST_F(SharedPreferencesTest, NoHomeMeansNothingToReadAndWritesFail) {
  SharedPreferences preferences = SharedPreferences::standard(contextWith({}, std::nullopt));
  EXPECT_EQ(preferences.value("analyticsConsent"), std::nullopt);
  // Reading tolerates a missing path, but a write reports it instead of dropping the value
  // silently.
  EXPECT_THROW(preferences.setValue("analyticsConsent", true), std::system_error);
}

}  // namespace
}  // namespace tolvane
