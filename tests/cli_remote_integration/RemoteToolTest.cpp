// The tool's remote commands as a user runs them: against s3rver on 127.0.0.1 with the installed
// rclone, the values given as options, as the environment pair and typed at a terminal prompt.
#include "cli_integration/ProcessRun.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/remote/RemoteCredentialStore.h"
#include "core/remote/RemoteProvisioner.h"
#include "core/sync/rclone/RCloneRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A file that can't be opened reads as an empty string instead of failing. The start-up loop in
// S3Server relies on this, because its child may not have created the log yet.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path s3rverProgram() { return fs::path(TOLVANE_SOURCE_DIR) / "node_modules" / ".bin" / "s3rver"; }

// s3rver on 127.0.0.1 with a port the kernel picked; killed with the test process if that dies.
class S3Server {
 public:
  // Returns only once the port is known, so endpoint() is usable on any constructed object. If the
  // server ends early or stays silent for 60 s, the constructor throws instead.
  S3Server(const fs::path& dataDir, const fs::path& logFile, const std::vector<std::string>& buckets) {
    fs::create_directories(dataDir);
    // Port 0 leaves the choice to the kernel, so the real number has to be read back from the
    // server's log below.
    std::vector<std::string> arguments{s3rverProgram().string(), "-d", dataDir.string(), "-a", "127.0.0.1", "-p", "0"};
    // Every bucket becomes its own flag pair: {"vols", "spare"} appends --configure-bucket vols
    // --configure-bucket spare.
    for (const auto& bucket : buckets) arguments.insert(arguments.end(), {"--configure-bucket", bucket});
    // These pointers lead into the strings of `arguments`, which therefore must not grow or change
    // between here and the exec.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string log = logFile.string();
    // Taken before the fork, so the child can tell whether its parent is still the process that
    // started it.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The death signal covers only a parent that dies after the prctl call. If the parent died
      // between the fork and that call, the child has been handed to another parent, getppid()
      // differs, and it leaves by itself.
      if (::getppid() != parent) ::_exit(127);
      // O_TRUNC keeps a port from an older log from being matched. O_CLOEXEC closes this
      // descriptor at the exec, while the copies dup2 makes on standard output and standard error
      // don't inherit the flag and stay open.
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) ::_exit(127);
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Group 1 captures the digits after the colon, so a line ending in ":4568" sets port_ to 4568.
    const std::regex listening(R"(listening on 127\.0\.0\.1:([0-9]+))");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch match;
      // The whole log is read again on every round, which also gives the exception below the
      // server's last output, such as a start-up error.
      const std::string output = readFile(logFile);
      if (std::regex_search(output, match, listening)) {
        port_ = std::stoi(match[1]);
        return;
      }
      int status = 0;
      // WNOHANG returns 0 while the server runs. Getting the pid back means it has ended and is
      // now reaped, so pid_ is cleared: the number may be reused and must not be signalled.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("s3rver ended before it listened: " + output);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A constructor that throws never gets its destructor run, so the child has to be killed and
    // reaped here.
    stop();
    throw std::runtime_error("s3rver did not start listening within 60 s");
  }
  // A copy would hold the same pid, and both destructors would then kill and wait for it.
  S3Server(const S3Server&) = delete;
  S3Server& operator=(const S3Server&) = delete;
  ~S3Server() { stop(); }
  // Can be called repeatedly: pid_ becomes -1 after the first call, and later calls, the
  // destructor's included, return at once.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Waiting after the kill leaves no zombie behind and makes sure the server is gone when stop()
    // returns. A wait interrupted by a signal is started again.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  [[nodiscard]] std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Runs the tool on a pty (its controlling terminal) and answers each prompt in turn.
test::ProcessOutput runOnTerminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                  const std::vector<std::pair<std::string, std::string>>& answers) {
  // Filled completely before any pointer is taken from it, because a growing vector moves its
  // strings and would leave earlier pointers in envp dangling.
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  int master = -1;
  // The child's standard output and standard error both lead to the terminal, so everything it
  // prints lands in output.out and output.err stays empty. Tests look for error messages in `out`
  // for that reason.
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child == 0) {
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  test::ProcessOutput output;
  std::size_t next = 0;
  // Offset just past the last prompt answered. The search starts here, so one prompt is not
  // answered twice.
  std::size_t answeredUpTo = 0;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    // A silence of 60 s ends the reading. Closing the master afterwards hangs up the child's
    // terminal before the wait for it.
    if (::poll(&fd, 1, 60000) <= 0) break;
    char buffer[1024];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the child closed the terminal
    output.out.append(buffer, static_cast<std::size_t>(got));
    if (next < answers.size()) {
      // Searches the collected text and not just the latest read, so a prompt split over two reads
      // is still found. With "Access key ID: " at offset 0, answeredUpTo becomes 15 and the next
      // search begins there.
      const auto at = output.out.find(answers[next].first, answeredUpTo);
      if (at != std::string::npos) {
        answeredUpTo = at + answers[next].first.size();
        // The newline stands for Enter, so an empty answer sends a bare Enter.
        const std::string line = answers[next].second + "\n";
        (void)::write(master, line.data(), line.size());
        ++next;
      }
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A normal exit gives its own code; death by a signal gives 128 plus its number, so SIGINT (2)
  // becomes 130.
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return output;
}

class RemoteToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp before dir_ and server_ are set, and TearDown still runs, so it
    // has to cope with both being empty.
    if (!RCloneRunner::defaultExecutable()) GTEST_SKIP() << "rclone is not installed";
    if (::access(s3rverProgram().c_str(), X_OK) != 0) GTEST_SKIP() << "s3rver is not installed";
    char pattern[] = "/tmp/tolvane-remote-tool-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    data_ = dir_ / "data";
    fs::create_directories(data_);
    fs::create_directories(dir_ / "Work");
    // Both buckets exist from the start: "vols" serves the first setups, and "spare" gives the
    // prompt test a different target.
    server_ = std::make_unique<S3Server>(dir_ / "s3", dir_ / "s3rver.log", std::vector<std::string>{"vols", "spare"});
    SQLite3VolumeRepository::inDirectory(data_).save(
        {Volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, (dir_ / "Work").string())});
    // The credential store is read here as the tool wrote it.
    ::setenv("TOLVANE_APP_SUPPORT_DIR", data_.c_str(), 1);
  }
  void TearDown() override {
    // The server keeps its data and log under dir_, so it is stopped before that directory is
    // removed.
    server_.reset();
    ::unsetenv("TOLVANE_APP_SUPPORT_DIR");
    // After a skip dir_ is still empty, and there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  [[nodiscard]] std::map<std::string, std::string> environment(std::map<std::string, std::string> extra = {}) const {
    // insert() leaves keys that are already present alone, so a value passed in `extra` wins over
    // the default here. HOME points into the test directory, away from the real user's home.
    extra.insert({{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", dir_.string()},
                  {"TOLVANE_APP_SUPPORT_DIR", data_.string()}, {"CLI_TESTING", "1"}});
    return extra;
  }
  [[nodiscard]] std::vector<std::string> tool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), TOLVANE_TOOL_PATH);
    return arguments;
  }
  // Opens the repository anew on each call, so it shows what the last tool process saved. It
  // expects at least one volume to be there.
  [[nodiscard]] Volume stored() const { return SQLite3VolumeRepository::inDirectory(data_).load().at(0); }
  [[nodiscard]] bool hasSection(const std::string& name) const {
    return RemoteProvisioner::configHasSection(data_ / "rclone.conf", name);
  }

  fs::path dir_;
  fs::path data_;
  std::unique_ptr<S3Server> server_;
};

// The steps build on each other: every setup replaces the remote left by the one before, and the
// remote names are kept so that a later step can check that the old one is gone.
TEST_F(RemoteToolTest, SetUpByOptionsEnvironmentAndPromptThenUnset) {
  const std::string endpoint = server_->endpoint();

  // Options: the secrets work, with a warning that the process list shows them.
  auto run = test::runProcess(tool({"remote", "setup", "Work", "s3-compatible", "--bucket", "vols", "--endpoint",
                                    endpoint, "--access-key-id", "S3RVER", "--secret-access-key", "S3RVER"}),
                              environment());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "Configuring s3-compatible for \"Work\"...\nStorage configured for \"Work\" \u2192 s3-compatible://vols\n");
  EXPECT_THAT(run.err, HasSubstr("tolvane: warning: --access-key-id is visible to other users of this machine"));
  EXPECT_THAT(run.err, HasSubstr("--secret-access-key is visible to other users of this machine in the process list; "
                                 "set OTHER_SECRET_ACCESS_KEY in the environment"));
  // The warnings name the options but must not repeat the values given to them.
  EXPECT_THAT(run.err, Not(HasSubstr("S3RVER")));
  const Volume first = stored();
  ASSERT_TRUE(first.options.remoteStorage);
  EXPECT_TRUE(first.options.useRemoteStorage);
  const std::string firstRemote = first.options.remoteStorage->remoteName;
  EXPECT_TRUE(hasSection(firstRemote));
  EXPECT_THAT(readFile(data_ / "rclone.conf"), Not(HasSubstr("S3RVER")));

  run = test::runProcess(tool({"remote", "info", "Work"}), environment());
  ASSERT_EQ(run.status, 0) << run.err;
  // The first column is as wide as its longest name plus two spaces: "remote-name" has 11
  // characters, so values start at column 13. Without that row, in the last info below,
  // "configured" sets it to 12.
  EXPECT_EQ(run.out, "FIELD        VALUE\nvolume       Work\nurl          ram://Work\nconfigured   yes\n"
                     "provider     Other S3-compatible\nlocation     s3-compatible://vols\nremote-name  " +
                         firstRemote + "\nbucket       vols\npath         (none)\nenabled      yes\n");

  // The environment pair, other settings: the earlier remote and its credentials go.
  run = test::runProcess(tool({"remote", "setup", "Work", "OTHER", "--bucket", "vols", "--path", "sub", "--endpoint",
                               endpoint}),
                         environment({{"OTHER_ACCESS_KEY_ID", "S3RVER"}, {"OTHER_SECRET_ACCESS_KEY", "S3RVER"}}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Storage configured for \"Work\" \u2192 s3-compatible://vols/sub"));
  // With the secrets in the environment nothing shows in the process list, so no warning is due.
  EXPECT_EQ(run.err, "");
  const std::string secondRemote = stored().options.remoteStorage->remoteName;
  // A new setup gets a new remote name even for the same volume and bucket, which lets the old
  // section and credentials be checked separately from the new ones.
  EXPECT_NE(secondRemote, firstRemote);
  EXPECT_TRUE(hasSection(secondRemote));
  EXPECT_FALSE(hasSection(firstRemote));
  EXPECT_TRUE(RemoteCredentialStore::live().readAllCredentials(firstRemote).empty());
  EXPECT_FALSE(RemoteCredentialStore::live().readAllCredentials(secondRemote).empty());

  // The prompt: both secrets typed at the terminal, never echoed.
  run = runOnTerminal(tool({"remote", "setup", "Work", "s3-compatible", "--bucket", "spare", "--endpoint", endpoint}),
                      environment(), {{"Access key ID: ", "S3RVER"}, {"Secret access key: ", "S3RVER"}});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Storage configured for \"Work\" \u2192 s3-compatible://spare"));
  // The terminal's echo would come back through the master into `out`, so the missing value shows
  // that echo was off while it was typed.
  EXPECT_THAT(run.out, Not(HasSubstr("S3RVER")));
  const std::string thirdRemote = stored().options.remoteStorage->remoteName;
  EXPECT_TRUE(hasSection(thirdRemote));
  EXPECT_FALSE(hasSection(secondRemote));

  // No answer at the prompt: nothing is provisioned and the volume keeps its configuration.
  run = runOnTerminal(tool({"remote", "setup", "Work", "minio", "--bucket", "vols", "--endpoint", endpoint}),
                      environment(), {{"Access key ID: ", ""}});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("tolvane: missing required value for 'access_key_id'"));
  // The same remote name as before shows that the refused setup did not replace the third remote.
  EXPECT_EQ(stored().options.remoteStorage->remoteName, thirdRemote);

  // Unset: back to the local snapshot, the remote and its credentials gone, sync untouched.
  run = test::runProcess(tool({"remote", "unset", "Work"}), environment());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Removed remote storage for \"Work\"\n");
  EXPECT_FALSE(hasSection(thirdRemote));
  EXPECT_TRUE(RemoteCredentialStore::live().readAllCredentials(thirdRemote).empty());
  const Volume after = stored();
  EXPECT_FALSE(after.options.useRemoteStorage);
  EXPECT_FALSE(after.options.remoteStorage);
  EXPECT_TRUE(after.options.syncEnabled);

  run = test::runProcess(tool({"remote", "info", "Work"}), environment());
  EXPECT_EQ(run.out, "FIELD       VALUE\nvolume      Work\nurl         ram://Work\nconfigured  no\n");
  // Unsetting a volume without a remote is not an error: it says so and exits with 0.
  run = test::runProcess(tool({"remote", "unset", "Work"}), environment());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "\"Work\" has no remote storage configured\n");
}

TEST_F(RemoteToolTest, ListNeedsNoRepository) {
  // Takes away the repository SetUp saved, so the command has to manage without one.
  fs::remove_all(data_);
  const auto run = test::runProcess(tool({"remote", "list"}), environment());
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("[Other S3-compatible]\n  provider name  : Other\n  url scheme      : s3-compatible://...\n"
                                 "  fields:\n    --bucket  (text)  Bucket  (required)\n"));
  // Listing the providers must not create a repository as a side effect.
  EXPECT_FALSE(fs::exists(data_ / "repository.db"));
}

}  // namespace
}  // namespace tolvane
