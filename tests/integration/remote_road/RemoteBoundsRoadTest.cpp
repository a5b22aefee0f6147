// A volume whose remote stops answering, walked with the built tool: an endpoint that accepts
// connections and never answers (a "black hole") and a closed port. Each road ends within a bound
// with its own outcome: `remote setup` fails, `mount` fails with the unreachable-remote text, and
// `unmount` saves into the local snapshot and says so. Also: `remote setup` over a bucket path that
// already holds other objects is refused without --force and accepted with it.
#include "core/model/Volume.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/remote/RemoteCredentialStore.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/rclone/RCloneRunner.h"
#include "support/FileText.h"
#include "support/ProcessRun.h"
#include "support/PtySession.h"
#include "support/S3rverFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/magic.h>

#include <chrono>
#include <regex>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::S3Server;
using test::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// The bound the waits must keep: rclone's time-outs make an unreachable endpoint known in about
// half a minute; the rest is the local work of each command on a loaded machine.
constexpr auto kUnmountBound = std::chrono::seconds(60);
constexpr auto kSetupBound = std::chrono::seconds(40);
constexpr auto kMountBound = std::chrono::seconds(60);

bool isTmpfs(const fs::path& path) {
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

// A loopback socket on a port the kernel picked. Listening, it is a black hole: the kernel
// completes every connection into the backlog and nobody ever reads or answers. Bound but not
// listening, every connection is refused.
class LoopbackEndpoint {
 public:
  explicit LoopbackEndpoint(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        (listening && ::listen(fd_, 128) != 0)) {
      throw std::system_error(errno, std::generic_category(), "bind");
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackEndpoint() { ::close(fd_); }
  LoopbackEndpoint(const LoopbackEndpoint&) = delete;
  LoopbackEndpoint& operator=(const LoopbackEndpoint&) = delete;

  [[nodiscard]] std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

class RemoteBoundsRoad : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    rclone_ = RCloneRunner::defaultExecutable();
    if (!rclone_) GTEST_SKIP() << "rclone is not installed";
    if (!test::s3rverInstalled()) GTEST_SKIP() << "s3rver is not installed";
    char pattern[] = "/tmp/h9-remote-bounds-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    data_ = dir_ / "data";
    work_ = dir_ / "Work";
    fs::create_directories(data_);
    writeFile(work_ / "notes.txt", "from the folder\n");
    server_ = std::make_unique<S3Server>(dir_ / "s3", dir_ / "s3rver.log", std::vector<std::string>{"vols"});
    VolumeOptions options;
    options.syncEnabled = true;
    const Volume volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, work_.string(), std::string("Work"), options);
    SQLite3VolumeRepository::inDirectory(data_).save({volume});
    ::setenv("TOLVANE_APP_SUPPORT_DIR", data_.c_str(), 1);
    container_ = SyncContainerLayout::containerDir(volume);
  }

  void TearDown() override {
    if (!work_.empty() && isTmpfs(work_) && ::umount2(work_.c_str(), 0) != 0) ::umount2(work_.c_str(), MNT_DETACH);
    server_.reset();
    ::unsetenv("TOLVANE_APP_SUPPORT_DIR");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  struct TimedOutput {
    test::ProcessOutput output;
    Clock::duration took;
  };

  std::map<std::string, std::string> toolEnvironment() const {
    return {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"HOME", dir_.string()},
            {"TOLVANE_APP_SUPPORT_DIR", data_.string()},
            {"CLI_TESTING", "1"},
            {"TOLVANE_HELPER_SOCKET", (dir_ / "no-helper.sock").string()},
            {"OTHER_ACCESS_KEY_ID", test::kS3rverAccessKey},
            {"OTHER_SECRET_ACCESS_KEY", test::kS3rverSecretKey}};
  }

  TimedOutput tool(std::vector<std::string> arguments, std::map<std::string, std::string> extra = {}) const {
    arguments.insert(arguments.begin(), TOLVANE_TOOL_PATH);
    const auto start = Clock::now();
    extra.merge(toolEnvironment());
    auto output = test::runProcess(arguments, extra);
    return {std::move(output), Clock::now() - start};
  }

  TimedOutput setup(const std::string& endpoint, std::vector<std::string> extra = {}) const {
    std::vector<std::string> arguments{"remote", "setup", "Work",    "s3-compatible", "--bucket",
                                       "vols",   "--path", "photos", "--endpoint",    endpoint};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return tool(arguments);
  }

  // Points the configured remote at another endpoint, as a server that moved or went silent.
  void pointRemoteAt(const std::string& endpoint) const {
    const fs::path conf = data_ / "rclone.conf";
    const std::string text = readFile(conf);
    ASSERT_THAT(text, HasSubstr("endpoint = "));
    writeFile(conf, std::regex_replace(text, std::regex("endpoint = [^\n]*"), "endpoint = " + endpoint));
  }

  // rclone on the bucket through a remote defined in its environment alone.
  test::ProcessOutput bucket(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), rclone_->string());
    return test::runProcess(arguments, {{"HOME", dir_.string()},
                                        {"RCLONE_CONFIG", (dir_ / "inspect.conf").string()},
                                        {"RCLONE_CONFIG_BUCKET_TYPE", "s3"},
                                        {"RCLONE_CONFIG_BUCKET_PROVIDER", "Other"},
                                        {"RCLONE_CONFIG_BUCKET_ENDPOINT", server_->endpoint()},
                                        {"RCLONE_CONFIG_BUCKET_FORCE_PATH_STYLE", "true"},
                                        {"RCLONE_CONFIG_BUCKET_ACCESS_KEY_ID", test::kS3rverAccessKey},
                                        {"RCLONE_CONFIG_BUCKET_SECRET_ACCESS_KEY", test::kS3rverSecretKey}});
  }

  std::optional<fs::path> rclone_;
  fs::path dir_;
  fs::path data_;
  fs::path work_;
  fs::path container_;
  std::unique_ptr<S3Server> server_;
};

std::string seconds(Clock::duration took) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 1000.0) + " s";
}

TEST_P(RemoteBoundsRoad, AnUnreachableEndpointEndsEachRoadWithinTheBound) {
  const bool blackHole = GetParam();
  const LoopbackEndpoint unreachable(blackHole);

  // Setup against it fails, and says why.
  auto run = setup(unreachable.endpoint());
  EXPECT_EQ(run.output.status, 1) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.err,
              HasSubstr("No connection. Check your network connection and that the endpoint is reachable."));
  EXPECT_LT(run.took, kSetupBound) << "setup took " << seconds(run.took);
  std::cout << "setup against the " << (blackHole ? "black hole" : "closed port") << ": " << seconds(run.took)
            << "\n";

  // A working remote holds the volume's last save.
  run = setup(server_->endpoint());
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  run = tool({"unmount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.out, HasSubstr("Unmounted \"Work\" (saved)"));

  // The remote stops answering: a mount cannot restore the latest content and fails.
  pointRemoteAt(unreachable.endpoint());
  run = tool({"mount", "Work"});
  EXPECT_NE(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.err, HasSubstr("Remote storage provider is unreachable."));
  EXPECT_LT(run.took, kMountBound) << "mount took " << seconds(run.took);
  EXPECT_FALSE(isTmpfs(work_));
  std::cout << "mount against the " << (blackHole ? "black hole" : "closed port") << ": " << seconds(run.took)
            << "\n";

  // Mounted while the remote answered, unmounted when it does not: the content goes to the local
  // snapshot, and the command says so.
  pointRemoteAt(server_->endpoint());
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  writeFile(work_ / "written.txt", "written in memory\n");
  pointRemoteAt(unreachable.endpoint());
  run = tool({"unmount", "Work"});
  EXPECT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.out, HasSubstr("Unmounted \"Work\" (saved locally; remote unreachable)"));
  EXPECT_THAT(run.output.err, HasSubstr("the remote is behind until the next save that reaches it"));
  EXPECT_LT(run.took, kUnmountBound) << "unmount took " << seconds(run.took);
  std::cout << "unmount against the " << (blackHole ? "black hole" : "closed port") << ": " << seconds(run.took)
            << "\n";
  EXPECT_FALSE(isTmpfs(work_));
  EXPECT_EQ(readFile(container_ / "snapshot" / "written.txt"), "written in memory\n");
  EXPECT_EQ(readFile(work_ / "written.txt"), "written in memory\n");
  EXPECT_THAT(readFile(container_ / "state.json"), HasSubstr("\"local\""));
  run = tool({"remote", "info", "Work"});
  EXPECT_THAT(run.output.out, HasSubstr("the remote is behind until the next save that reaches it"));
}

INSTANTIATE_TEST_SUITE_P(Endpoints, RemoteBoundsRoad, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "BlackHole" : "ClosedPort"; });

TEST_F(RemoteBoundsRoad, RefusedCredentialsAtUnmountKeepTheVolumeMountedAndSaySo) {
  auto run = setup(server_->endpoint());
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  writeFile(work_ / "written.txt", "written in memory\n");

  // The server no longer knows the stored access key.
  std::smatch section;
  const std::string conf = readFile(data_ / "rclone.conf");
  ASSERT_TRUE(std::regex_search(conf, section, std::regex(R"(\[([^\]]+)\])")));
  const std::string remoteName = section[1].str();
  RemoteCredentialStore::live().writeCredential(remoteName, "access_key_id", "NOT-A-KNOWN-KEY");
  run = tool({"unmount", "Work"});
  EXPECT_NE(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.err, HasSubstr("Invalid credentials for the requested resource."));
  EXPECT_THAT(run.output.err, HasSubstr("\"Work\" is still mounted; its content is safe in memory."));
  EXPECT_THAT(run.output.err, Not(HasSubstr("Syntax or usage error")));
  EXPECT_THAT(run.output.out, Not(HasSubstr("Unmounted")));
  EXPECT_TRUE(isTmpfs(work_));
  EXPECT_EQ(readFile(work_ / "written.txt"), "written in memory\n");
  // The marker's note names the refusal.
  EXPECT_THAT(readFile(container_ / "save-pending.json"), HasSubstr("InvalidAccessKeyId"));

  // With the right key the same unmount saves to the bucket.
  RemoteCredentialStore::live().writeCredential(remoteName, "access_key_id", test::kS3rverAccessKey);
  run = tool({"unmount", "Work"});
  EXPECT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.out, HasSubstr("Unmounted \"Work\" (saved)"));
  EXPECT_EQ(bucket({"cat", "bucket:vols/photos/written.txt"}).out, "written in memory\n");
}

TEST_F(RemoteBoundsRoad, SetupOverAPathHoldingOtherObjectsNeedsForce) {
  // Someone else's objects under the path the volume is to save into.
  writeFile(dir_ / "theirs.txt", "not this volume's\n");
  auto put = bucket({"copyto", (dir_ / "theirs.txt").string(), "bucket:vols/photos/theirs.txt"});
  ASSERT_EQ(put.status, 0) << put.err;
  put = bucket({"copyto", (dir_ / "theirs.txt").string(), "bucket:vols/photos/deep/more.txt"});
  ASSERT_EQ(put.status, 0) << put.err;

  // Without a terminal and without --force: refused, saying what would be replaced; nothing stays
  // configured.
  auto run = setup(server_->endpoint());
  EXPECT_EQ(run.output.status, 1) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.err, HasSubstr("The bucket path \u201cvols/photos\u201d already holds 2 objects"));
  EXPECT_THAT(run.output.err, HasSubstr("theirs.txt"));
  EXPECT_THAT(run.output.err, HasSubstr("--force"));
  EXPECT_THAT(run.output.out, Not(HasSubstr("Storage configured")));
  EXPECT_THAT(readFile(data_ / "rclone.conf"), Not(HasSubstr("[")));
  run = tool({"remote", "info", "Work"});
  EXPECT_THAT(run.output.out, Not(HasSubstr("vols")));

  // On a terminal the question is asked: "n" keeps the refusal, "y" replaces.
  for (const char* answer : {"n", "y"}) {
    test::PtySession session({TOLVANE_TOOL_PATH, "remote", "setup", "Work", "s3-compatible", "--bucket", "vols", "--path",
                              "photos", "--endpoint", server_->endpoint()},
                             toolEnvironment());
    session.readUntil("Replace them? [y/N] ", std::chrono::seconds(60));
    EXPECT_THAT(session.output(), HasSubstr("already holds 2 object(s)"));
    ASSERT_TRUE(session.type(std::string(answer) + "\n"));
    const int status = session.finish();
    if (std::string(answer) == "n") {
      EXPECT_EQ(status, 1) << session.output();
      EXPECT_THAT(session.output(), HasSubstr("--force"));
    } else {
      EXPECT_EQ(status, 0) << session.output();
      EXPECT_THAT(session.output(), HasSubstr("Storage configured for \"Work\""));
    }
  }
  run = tool({"remote", "unset", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;

  // With --force: configured.
  run = setup(server_->endpoint(), {"--force"});
  EXPECT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.out, HasSubstr("Storage configured for \"Work\""));

  // Set up again over the volume's own last save: no question asked.
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  run = tool({"unmount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  run = setup(server_->endpoint());
  EXPECT_EQ(run.output.status, 0) << run.output.out << run.output.err;
}

}  // namespace
}  // namespace tolvane
