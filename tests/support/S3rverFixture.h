#pragma once

// s3rver (from the repository's node_modules) as a real S3-compatible server for integration tests.
#include "support/BuildPaths.h"
#include "support/FileText.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvane::test {

// s3rver's built-in account.
inline constexpr const char* kS3rverAccessKey = "S3RVER";
inline constexpr const char* kS3rverSecretKey = "S3RVER";

inline std::filesystem::path s3rverProgram() {
  return std::filesystem::path(::tolvane::test::sourceDir()) / "node_modules" / ".bin" / "s3rver";
}

inline bool s3rverInstalled() { return ::access(s3rverProgram().c_str(), X_OK) == 0; }

// One s3rver process on 127.0.0.1 with a port the kernel picked, serving a data folder with the
// given buckets; stopped (and reaped) by its owner, and killed with the test process if that dies first.
class S3Server {
 public:
  S3Server(const std::filesystem::path& dataDir, const std::filesystem::path& logFile,
           const std::vector<std::string>& buckets) {
    std::filesystem::create_directories(dataDir);
    std::vector<std::string> arguments{s3rverProgram().string(), "-d", dataDir.string(), "-a", "127.0.0.1", "-p", "0"};
    for (const auto& bucket : buckets) arguments.insert(arguments.end(), {"--configure-bucket", bucket});
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string log = logFile.string();
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) ::_exit(127);
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }

    // A loaded machine may take a while to start node.
    const std::regex listening(R"(listening on 127\.0\.0\.1:([0-9]+))");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::smatch match;
      const std::string output = readFile(logFile);
      if (std::regex_search(output, match, listening)) {
        port_ = std::stoi(match[1]);
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("s3rver ended before it listened: " + output);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    throw std::runtime_error("s3rver did not start listening within 60 s");
  }
  S3Server(const S3Server&) = delete;
  S3Server& operator=(const S3Server&) = delete;
  ~S3Server() { stop(); }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  [[nodiscard]] std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tolvane::test
