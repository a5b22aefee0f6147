/*
 * Checks where the application keeps its data directory and how that directory gets created,
 * against made-up process surroundings. A FakeProcess holds environment variables, passwd home,
 * uid and temporary directory, and context() turns them into the ProcessContext that the locator
 * calls take. The expected order of choice is the override variable, then an absolute HOME, then
 * the passwd home, and last a per-user folder in the temporary directory. Tests that create
 * something work inside a TempDir, while the last test asks the machine's own passwd database.
 */
#include "core/persistence/AppSupportLocator.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// The defaults describe a process with an empty environment and a passwd home, so a table row
// needs to name only the variables it sets.
struct FakeProcess {
  std::map<std::string, std::string, std::less<>> variables;
  std::optional<std::string> passwdHome = "/home/pw";
  uid_t uid = ::getuid();
  std::string temporaryDirectory = "/tmp";

  ProcessContext context() const {
    ProcessContext context;
    // The lambda holds its own copy of the map, so a context outlives its FakeProcess and does not
    // see later edits; call context() again after a change. An unset variable gives nullopt, while
    // one set to "" gives an empty string.
    context.environment = [variables = variables](std::string_view name) -> std::optional<std::string> {
      const auto it = variables.find(name);
      if (it == variables.end()) return std::nullopt;
      return it->second;
    };
    context.uid = uid;
    context.currentDirectory = [] { return std::string("/work/here"); };
    // Answers with the same home for whatever uid is asked, so raising `uid` in a test does not
    // bring a home back.
    context.homeOfUid = [home = passwdHome](uid_t) { return home; };
    context.homeOfUser = [](std::string_view) { return std::optional<std::string>(); };
    context.temporaryDirectory = temporaryDirectory;
    return context;
  }
};

// Uses lstat so that a symlink reports its own mode, not that of its target. The mask 07777 drops
// the file type but keeps the setuid, setgid and sticky bits, so a comparison with 0700 also
// notices those.
mode_t modeOf(const std::string& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(AppSupportLocator, DataDirectoryRules) {
  struct Case {
    const char* name;
    FakeProcess process;
    const char* expected;
  };
  const Case cases[] = {
      {.name = "override",
       .process = {{{"TOLVANE_APP_SUPPORT_DIR", "/tmp/rf-test"}, {"HOME", "/home/ana"}}},
       .expected = "/tmp/rf-test"},
      {.name = "relative override",
       .process = {{{"TOLVANE_APP_SUPPORT_DIR", "data/x"}}},
       .expected = "/work/here/data/x"},
      {.name = "empty override is ignored",
       .process = {{{"TOLVANE_APP_SUPPORT_DIR", ""}, {"HOME", "/home/ana"}}},
       .expected = "/home/ana/.local/share/Tolvane"},
      {.name = "home from the environment",
       .process = {{{"HOME", "/home/ana/"}}},
       .expected = "/home/ana/.local/share/Tolvane"},
      {.name = "home from passwd", .process = {{}}, .expected = "/home/pw/.local/share/Tolvane"},
      {.name = "empty HOME falls back to passwd",
       .process = {{{"HOME", ""}}},
       .expected = "/home/pw/.local/share/Tolvane"},
      {.name = "relative HOME falls back to passwd",
       .process = {{{"HOME", "ana"}}},
       .expected = "/home/pw/.local/share/Tolvane"},
      {.name = "root home", .process = {{{"HOME", "/"}}}, .expected = "/.local/share/Tolvane"},
  };
  for (const auto& c : cases) {
    // The relative override is joined to the fake current directory: "/work/here" and "data/x"
    // give "/work/here/data/x".
    EXPECT_EQ(AppSupportLocator::rootDirectory(c.process.context()), c.expected) << c.name;
  }
  EXPECT_EQ(AppSupportLocator::dataDirectoryForHome("/home/ana"), "/home/ana/.local/share/Tolvane");
  EXPECT_EQ(AppSupportLocator::dataDirectoryForHome("/root"), "/root/.local/share/Tolvane");
}

TEST(AppSupportLocator, WithoutAHomeUsesAPrivatePerUserFolder) {
  const test::TempDir tmp("tolvane-locator");
  FakeProcess process;
  // With no variables set and no passwd home, the temporary directory is the one place left.
  process.passwdHome.reset();
  process.temporaryDirectory = tmp.path().string();
  const auto expected = tmp.path().string() + "/Tolvane-" + std::to_string(process.uid);
  EXPECT_EQ(AppSupportLocator::rootDirectory(process.context()), expected);
  EXPECT_EQ(modeOf(expected), 0700u);
  // Found again on the next call.
  EXPECT_EQ(AppSupportLocator::rootDirectory(process.context()), expected);
  // Never the shared folder.
  EXPECT_FALSE(fs::exists(tmp.path().string() + "/Tolvane"));
}

// Each stage puts a different entry at the exact name the locator will use, and clears or repairs
// it before the next one; otherwise a later refusal could still come from the earlier cause.
TEST(AppSupportLocator, RefusesAPerUserFolderSomeoneElseCouldReach) {
  const test::TempDir tmp("tolvane-locator");
  FakeProcess process;
  process.passwdHome.reset();
  process.temporaryDirectory = tmp.path().string();
  const auto name = tmp.path().string() + "/Tolvane-" + std::to_string(process.uid);

  // Planted symlink (to a folder we own: it must still be refused).
  fs::create_directory(tmp.path().string() + "/elsewhere");
  fs::create_directory_symlink(tmp.path().string() + "/elsewhere", name);
  EXPECT_THROW((void)AppSupportLocator::rootDirectory(process.context()), std::system_error);
  fs::remove(name);

  // A plain file in its place.
  { std::ofstream(name) << "x"; }
  EXPECT_THROW((void)AppSupportLocator::rootDirectory(process.context()), std::system_error);
  fs::remove(name);

  // Open to others.
  ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
  // A separate chmod is needed because mkdir's mode is filtered by the umask: 0777 under umask 022
  // would end up as 0755.
  ASSERT_EQ(::chmod(name.c_str(), 0777), 0);
  EXPECT_THROW((void)AppSupportLocator::rootDirectory(process.context()), std::system_error);
  ASSERT_EQ(::chmod(name.c_str(), 0700), 0);
  // The same folder is accepted once its mode is 0700 again, so the mode alone caused the refusal.
  EXPECT_EQ(AppSupportLocator::rootDirectory(process.context()), name);

  // Owned by another user (the folder is ours, the process claims another uid).
  process.uid = process.uid + 1;
  // The folder name follows the raised uid, and its mode is right, which leaves the owner as the
  // reason to refuse it.
  const auto otherName = tmp.path().string() + "/Tolvane-" + std::to_string(process.uid);
  ASSERT_EQ(::mkdir(otherName.c_str(), 0700), 0);
  EXPECT_THROW((void)AppSupportLocator::rootDirectory(process.context()), std::system_error);
}

TEST(AppSupportLocator, CreatesTheDataDirectoryPrivate) {
  const test::TempDir tmp("tolvane-locator");
  FakeProcess process;
  // This home does not exist yet, so four directory levels have to be created.
  process.variables["HOME"] = tmp.path().string() + "/home";
  const auto old = ::umask(0);  // even with a permissive umask
  // The umask belongs to the whole process, so it is put back straight after this call, before the
  // checks.
  const auto root = AppSupportLocator::createRootDirectory(process.context());
  ::umask(old);
  EXPECT_EQ(root, tmp.path().string() + "/home/.local/share/Tolvane");
  for (auto path : {tmp.path().string() + "/home", tmp.path().string() + "/home/.local", tmp.path().string() + "/home/.local/share", root}) {
    EXPECT_EQ(modeOf(path), 0700u) << path;
  }
  // Idempotent, and an existing folder is left as it is.
  ASSERT_EQ(::chmod(root.c_str(), 0750), 0);
  // 0750 differs from the 0700 of a new folder, so a second call that set the mode again would
  // show up here.
  EXPECT_EQ(AppSupportLocator::createRootDirectory(process.context()), root);
  EXPECT_EQ(modeOf(root), 0750u);

  // A file where the directory should be.
  FakeProcess blocked;
  blocked.variables["TOLVANE_APP_SUPPORT_DIR"] = tmp.path().string() + "/file";
  { std::ofstream(tmp.path().string() + "/file") << "x"; }
  EXPECT_THROW((void)AppSupportLocator::createRootDirectory(blocked.context()), std::system_error);
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// Reads the real database, so it relies on a machine where uid 0 is named root and has /root as
// its home.
TEST(ProcessContext, PasswordDatabaseLookups) {
  EXPECT_EQ(passwdHomeOfUid(0), "/root");
  EXPECT_EQ(passwdHomeOfUser("root"), "/root");
  EXPECT_EQ(passwdHomeOfUser("no-such-user-tolvane"), std::nullopt);
  EXPECT_EQ(passwdHomeOfUser(""), std::nullopt);
}

}  // namespace
}  // namespace tolvane
