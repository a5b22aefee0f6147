#pragma once

// The fixture of the remote roads: a volume, s3rver, the built tool, and rclone on the bucket.
#include "core/model/Volume.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/rclone/RCloneRunner.h"
#include "core/remote/RemoteCredentialStore.h"
#include "support/BuildPaths.h"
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
#include <map>
#include <regex>

namespace tolvane::test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// The bound the waits must keep: rclone's time-outs make an unreachable endpoint known in about
// half a minute; the rest is the local work of each command on a loaded machine.
inline constexpr auto kUnmountBound = std::chrono::seconds(60);
inline constexpr auto kSetupBound = std::chrono::seconds(40);
inline constexpr auto kMountBound = std::chrono::seconds(60);

inline bool isTmpfs(const fs::path& path) {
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

// A volume "Work" with saving on, its folder holding one file, an s3rver with the bucket "vols", and the
// built tool run against them. The parameter is for the suites that walk two kinds of endpoint.
class RemoteRoad : public ::testing::TestWithParam<bool> {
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
    arguments.insert(arguments.begin(), ::tolvane::test::toolProgram());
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

}  // namespace tolvane::test
