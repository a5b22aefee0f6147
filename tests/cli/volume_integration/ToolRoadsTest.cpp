// The roads of the built tool that end away from the plain success: warnings that must not decide
// the status, readers that go away, failures after a mount, references without a working
// directory.
#include "VolumeToolFixture.h"
#include "platform/MountPointProbe.h"
#include "support/BuildPaths.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::test {
namespace {

// Runs the tool with standard output and standard error on a pipe whose reader is already gone,
// as "tolvane ... 2>&1 | head -1" leaves it once head has its line. The exit status, or 128 + the
// signal that ended it.
int runWithClosedOutput(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                        const fs::path& directory) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
  ::close(pipeEnds[0]);
  detail::Exec exec(arguments, environment);
  const pid_t child = ::fork();
  if (child == 0) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::dup2(pipeEnds[1], 1);
    ::dup2(pipeEnds[1], 2);
    ::setsid();
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  return detail::statusOf(child);
}

TEST_F(VolumeTool, MountAfterAnUncleanEndWarnsAndSucceeds) {
  const fs::path folder = folderWithContent("Crashed");
  const std::string path = folder.string();
  ASSERT_EQ(tool({"create", path, "--size", "32MB"}).status, 0);
  // What a reboot, a crash or an outside umount leaves: the volume gone without an unmount of ours.
  ASSERT_EQ(::umount2(path.c_str(), 0), 0);
  ASSERT_FALSE(MountPointProbe::isMountPoint(path));

  const ProcessOutput mounted = tool({"mount", "Crashed"});
  EXPECT_EQ(mounted.status, 0) << mounted.err;
  EXPECT_EQ(mounted.out, "Mounted \"Crashed\" at \"" + path + "\" (restored from snapshot)\n");
  EXPECT_NE(mounted.err.find("tolvane: This volume was unmounted while Tolvane was not running. "), std::string::npos)
      << mounted.err;
  EXPECT_TRUE(isOurTmpfs(folder));
  EXPECT_EQ(readFile(folder / "a.txt"), "alpha");
}

TEST_F(VolumeTool, UnmountWhoseReaderWentAwayFinishesItsSave) {
  const fs::path folder = folderWithContent("Piped");
  const std::string path = folder.string();
  ASSERT_EQ(tool({"create", path, "--size", "32MB"}).status, 0);
  writeFile(folder / "written.txt", "saved although nobody reads");
  const Tree inMemory = treeOf(folder);
  const std::string logBefore = readFile(data() / "tolvane.log");

  // --debug writes log lines to standard error all through the save.
  const int status =
      runWithClosedOutput({::tolvane::test::toolProgram(), "unmount", "Piped", "--debug"}, environment(), root_);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(MountPointProbe::isMountPoint(path));
  EXPECT_EQ(treeOf(folder), inMemory);
  // The log file still has what standard error could not take: the unmount's own lines.
  const std::string logAfter = readFile(data() / "tolvane.log");
  EXPECT_GT(logAfter.size(), logBefore.size());
  EXPECT_EQ(logAfter.rfind(logBefore, 0), 0u);
}

// A name and a link name the volume whatever the working directory: also from one that was
// deleted, where no relative path can be made absolute.
TEST_F(VolumeTool, ANameResolvesFromADeletedWorkingDirectory) {
  const fs::path folder = folderWithContent("Elsewhere");
  ASSERT_EQ(tool({"create", folder.string(), "--size", "16MB"}).status, 0);
  const fs::path gone = root_ / "gone";
  const auto fromDeletedDirectory = [&](const std::vector<std::string>& arguments) {
    std::string command = "cd '" + gone.string() + "' && rmdir '" + gone.string() + "' && exec \"$@\"";
    std::vector<std::string> argv = {"/bin/sh", "-c", command, "sh", ::tolvane::test::toolProgram()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    fs::create_directories(gone);
    return runProcess(argv, environment(), root_);
  };

  const ProcessOutput info = fromDeletedDirectory({"info", "elsewhere"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find(folder.string()), std::string::npos) << info.out;
  const ProcessOutput unknown = fromDeletedDirectory({"unmount", "Nowhere"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "tolvane: no volume matches 'Nowhere' in the repository\n");
  const ProcessOutput unmounted = fromDeletedDirectory({"unmount", "Elsewhere"});
  EXPECT_EQ(unmounted.status, 0) << unmounted.err;
  EXPECT_EQ(unmounted.out, "Unmounted \"Elsewhere\" (saved)\n");
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
}

// Entries of the data directory's "sync" folder (the support containers).
std::vector<fs::path> containersIn(const fs::path& data) {
  std::vector<fs::path> found;
  std::error_code ignored;
  for (auto it = fs::directory_iterator(data / "sync", ignored); it != fs::directory_iterator(); ++it) {
    found.push_back(it->path());
  }
  return found;
}

TEST_F(VolumeTool, ACreateWhoseRegistrationFailsIsUndone) {
  const fs::path folder = folderWithContent("Unlisted");
  const Tree original = treeOf(folder);
  fs::create_directories(data());
  writeFile(data() / "repository.db", "this is no database, and no database can be written over it\n");

  const ProcessOutput created = tool({"create", folder.string(), "--size", "16MB"});
  EXPECT_EQ(created.status, 1) << created.err;
  EXPECT_EQ(created.out, "");
  EXPECT_NE(created.err.find("tolvane: "), std::string::npos) << created.err;
  // No tmpfs that no list shows; the folder as it was, and no copy of it left behind.
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(treeOf(folder), original);
  EXPECT_TRUE(containersIn(data()).empty());
}

// A create that fails after its content was taken into the support container takes the container
// with it.
TEST_F(VolumeTool, AFailedCreateLeavesNoSupportContainer) {
  const fs::path folder = root_ / "Big";
  writeFile(folder / "big.bin", std::string(20u << 20, 'x'));
  const ProcessOutput created = tool({"create", folder.string(), "--size", "16MB"});
  EXPECT_EQ(created.status, 1);
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(fs::file_size(folder / "big.bin"), 20u << 20);
  EXPECT_TRUE(containersIn(data()).empty());
}

// A plain user of its own (removed in teardown) without the helper: sudo is the only road to root.
// Each row gives the user a sudoers rule (none at all, all commands with a password, or only the
// mount program without one: the rule that lets "sudo -n -v" pass).
class ToolWithoutPrivileges : public VolumeTool {
 protected:
  void SetUp() override {
    VolumeTool::SetUp();
    if (IsSkipped()) return;
    if (::access("/usr/bin/sudo", X_OK) != 0 || ::access("/usr/sbin/visudo", X_OK) != 0) GTEST_SKIP() << "needs sudo";
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    (void)runProcess({"/usr/sbin/userdel", user_}, {});
    const auto added = runProcess({"/usr/sbin/useradd", "--no-create-home", "--shell", "/bin/sh", "--user-group", user_},
                                  {{"PATH", "/usr/sbin:/usr/bin:/bin"}});
    ASSERT_EQ(added.status, 0) << added.err;
    added_ = true;
    const passwd* entry = ::getpwnam(user_.c_str());
    ASSERT_NE(entry, nullptr);
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    fs::create_directories(userHome());
    fs::create_directories(data());
    giveToUser(userHome());
    giveToUser(data());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove(sudoersFile(), ignored);
    VolumeTool::TearDown();
    if (added_) (void)runProcess({"/usr/sbin/userdel", user_}, {});
  }

  [[nodiscard]] fs::path userHome() const { return root_ / "user-home"; }
  [[nodiscard]] fs::path sudoersFile() const { return fs::path("/etc/sudoers.d") / user_; }

  void giveToUser(const fs::path& path) const {
    const auto changed = runProcess({"/usr/bin/chown", "-R", std::to_string(uid_) + ":" + std::to_string(gid_),
                                     path.string()}, {});
    ASSERT_EQ(changed.status, 0) << changed.err;
  }

  // Root's alone again (the folder itself, not what it holds).
  void giveToRoot(const fs::path& path) const { ASSERT_EQ(::chown(path.c_str(), 0, 0), 0) << path; }

  // Installs `rule` (empty: none) for the user, checked by visudo before it is put in place.
  void useSudoersRule(const std::string& rule) const {
    std::error_code ignored;
    fs::remove(sudoersFile(), ignored);
    if (rule.empty()) return;
    const fs::path draft = root_ / "sudoers-draft";
    writeFile(draft, user_ + " " + rule + "\n");
    ASSERT_EQ(::chmod(draft.c_str(), 0440), 0);
    const auto checked = runProcess({"/usr/sbin/visudo", "-cf", draft.string()}, {});
    ASSERT_EQ(checked.status, 0) << checked.out << checked.err;
    fs::copy_file(draft, root_ / "sudoers-ready");
    ASSERT_EQ(::chmod((root_ / "sudoers-ready").c_str(), 0440), 0);
    fs::rename(root_ / "sudoers-ready", sudoersFile());
  }

  ProcessOutput toolAsUser(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(),
                     {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                      "--clear-groups", ::tolvane::test::toolProgram()});
    auto env = environment();
    env["HOME"] = userHome().string();
    env["XDG_CONFIG_HOME"] = (userHome() / ".config").string();
    return runProcess(arguments, env, root_);
  }

  // Every file below the data directory named `name`.
  [[nodiscard]] std::vector<fs::path> dataFilesNamed(const std::string& name) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(data())) {
      if (entry.path().filename() == name) found.push_back(entry.path());
    }
    return found;
  }

  const std::string user_ = "h4-tool-" + std::to_string(::getpid());
  bool added_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

struct SudoRule {
  std::string rule;
  std::string reason;
};

TEST_F(ToolWithoutPrivileges, NothingIsMadeOrSavedBeforeTheRefusal) {
  // The tool is pointed at a helper socket that does not exist: it says so before sudo's refusal.
  const auto refusal = [this](const std::string& reason) {
    return "tolvane: The Tolvane helper is installed but not running: its socket " + (root_ / "no-helper.sock").string() +
           " does not exist. Start it with `sudo systemctl start com.marbleth.tolvane.helper`. Without it, tolvane "
           "needs administrator privileges through sudo, and sudo refused: " +
           reason + ".\n";
  };
  const fs::path folder = userHome() / "Work";

  // A volume of the user's, mounted by root, with a change not saved yet. Root makes volumes only
  // where no one else controls the way, so the home is the user's again once it is made.
  writeFile(folder / "a.txt", "alpha");
  giveToRoot(userHome());
  ASSERT_EQ(tool({"create", folder.string(), "--size", "16MB"}).status, 0);
  giveToUser(userHome());
  giveToUser(data());
  writeFile(folder / "unsaved.txt", "only in memory");
  giveToUser(folder);
  const fs::path fresh = userHome() / "Fresh";
  const auto containers = [this] {
    return std::distance(fs::directory_iterator(data() / "sync"), fs::directory_iterator());
  };
  const auto containersBefore = containers();

  const std::string uid = std::to_string(uid_);
  const std::string gid = std::to_string(gid_);
  // A user without any rule is refused outright, in sudo's own sentence, and never asked for a password.
  char host[256] = {};
  (void)::gethostname(host, sizeof host - 1);
  const std::string outright = "Sorry, user " + user_ + " may not run sudo on " + host;
  for (const SudoRule& row : std::vector<SudoRule>{
           {"", outright},
           {"ALL=(ALL) ALL", "a password is required"},
           {"ALL=(ALL) NOPASSWD: /usr/bin/mount",
            "sudo does not allow /usr/bin/chown -h " + uid + ":" + gid + " " + fresh.string() + " without a password"}}) {
    SCOPED_TRACE("sudoers rule '" + row.rule + "'");
    useSudoersRule(row.rule);

    const ProcessOutput created = toolAsUser({"create", fresh.string(), "--size", "16MB"});
    EXPECT_EQ(created.status, 9) << created.err;
    EXPECT_EQ(created.out, "");
    EXPECT_EQ(created.err, refusal(row.reason));
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(containers(), containersBefore);
    EXPECT_EQ(registered().size(), 1u);
  }

  for (const SudoRule& row : std::vector<SudoRule>{{"", outright}, {"ALL=(ALL) ALL", "a password is required"}}) {
    SCOPED_TRACE("sudoers rule '" + row.rule + "'");
    useSudoersRule(row.rule);
    const ProcessOutput unmounted = toolAsUser({"unmount", "Work"});
    EXPECT_EQ(unmounted.status, 9) << unmounted.err;
    EXPECT_EQ(unmounted.out, "");
    EXPECT_EQ(unmounted.err, refusal(row.reason));
    EXPECT_TRUE(isOurTmpfs(folder));
    EXPECT_TRUE(dataFilesNamed("unsaved.txt").empty()) << "the save ran";
  }
}

// A stand-in helper on the tool's socket: it answers the ping, and answers a mount request with
// `reply` (none: it goes away without a word).
class FakeHelper {
 public:
  FakeHelper(const fs::path& socket, std::optional<nlohmann::json> reply)
      : server_(socket.string(), [reply](test::ScriptedServer&, int connection) {
          const nlohmann::json request = test::ScriptedServer::readRequest(connection);
          if (request.value("operation", "") == "ping") {
            test::ScriptedServer::sendFrame(connection, nlohmann::json::object());
          } else if (reply) {
            test::ScriptedServer::sendFrame(connection, *reply);
          }
        }) {
    // Reachable by the plain user too.
    ::chmod(socket.c_str(), 0666);
  }

 private:
  test::ScriptedServer server_;
};

nlohmann::json mountReply(int code, const std::string& message) {
  return {{"mountedPath", nullptr}, {"code", code}, {"message", message}};
}

// Every status the tool ends with besides 0, 4 and 64, on the road that ends in it, as the built
// tool reports it: by a root user or by the plain user without sudo, with or without a helper.
TEST_F(ToolWithoutPrivileges, EachRoadEndsWithItsStatus) {
  const fs::path folder = userHome() / "Vol";
  // Root's volume in a folder of root's (root keeps volumes nowhere else), in the user's data
  // directory so that both may use it.
  writeFile(folder / "a.txt", "alpha");
  giveToRoot(userHome());
  ASSERT_EQ(tool({"create", folder.string(), "--size", "16MB"}).status, 0);
  ASSERT_EQ(tool({"unmount", "Vol"}).status, 0);
  giveToUser(data());
  const fs::path socket = root_ / "no-helper.sock";  // where the tool looks for the helper

  struct Road {
    std::string name;
    std::optional<std::optional<nlohmann::json>> helper;  // none: no helper at all
    bool asUser;
    std::vector<std::string> arguments;
    int status;
    std::string error;
  };
  const std::vector<Road> roads{
      {.name = "the helper goes away in the middle of the mount",
       .helper = std::optional<nlohmann::json>(),
       .asUser = false,
       .arguments = {"mount", "Vol"},
       .status = 2,
       .error = "tolvane: "},
      {.name = "the helper needs Full Disk Access",
       .helper = mountReply(2, "no access"),
       .asUser = false,
       .arguments = {"mount", "Vol"},
       .status = 3,
       .error = "tolvane: "},
      {.name = "the helper refuses a reserved location",
       .helper = mountReply(3, "reserved"),
       .asUser = false,
       .arguments = {"mount", "Vol"},
       .status = 4,
       .error = "tolvane: "},
      {.name = "the helper refuses",
       .helper = mountReply(1, "refused"),
       .asUser = false,
       .arguments = {"mount", "Vol"},
       .status = 1,
       .error = "tolvane: "},
      {.name = "a plain user without sudo and without the helper",
       .helper = std::nullopt,
       .asUser = true,
       .arguments = {"mount", "Vol"},
       .status = 9,
       .error = "tolvane: The Tolvane helper is installed but not running: its socket " + socket.string() +
                " does not exist."},
      {.name = "a plain user without sudo goes through the helper",
       .helper = mountReply(2, "no access"),
       .asUser = true,
       .arguments = {"mount", "Vol"},
       .status = 3,
       .error = "tolvane: "},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    std::optional<FakeHelper> helper;
    if (road.helper) helper.emplace(socket, *road.helper);
    const ProcessOutput run = road.asUser ? toolAsUser(road.arguments) : tool(road.arguments);
    helper.reset();
    EXPECT_EQ(run.status, road.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(road.error, 0), 0u) << run.err;
    EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
    giveToUser(data());
  }

  // A save that fails: the snapshot folder refuses every write (immutable), even root's.
  ASSERT_EQ(tool({"mount", "Vol"}).status, 0);
  writeFile(folder / "new.txt", "cannot be saved");
  std::vector<fs::path> snapshots;
  for (const auto& container : containersIn(data())) snapshots.push_back(container / "snapshot");
  ASSERT_EQ(snapshots.size(), 1u);
  ASSERT_EQ(runProcess({"/usr/bin/chattr", "+i", snapshots[0].string()}, {}).status, 0);
  const ProcessOutput saved = tool({"unmount", "Vol"});
  (void)runProcess({"/usr/bin/chattr", "-i", snapshots[0].string()}, {});
  EXPECT_EQ(saved.status, 6) << saved.err;
  EXPECT_NE(saved.err.find("tolvane: Sync failed"), std::string::npos) << saved.err;
  EXPECT_TRUE(isOurTmpfs(folder));
}

}  // namespace
}  // namespace tolvane::test
