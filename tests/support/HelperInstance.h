#pragma once

// A helper daemon program (the built one, or an installed one) as a test instance: on a socket in a
// folder of the test's, its log beside it, stopped when the object goes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/LoggedSpawn.h"

namespace tolvane::test {

class HelperInstance {
 public:
  // `extra`: more daemon options (--allow-client for a program of the build tree, ...).
  HelperInstance(const std::filesystem::path& program, const std::filesystem::path& folder,
                 const std::vector<std::string>& extra = {})
      : socket_((folder / "helper.sock").string()), log_(folder / "helper.log") {
    std::filesystem::create_directories(folder / "bin");
    ::chmod(folder.c_str(), 0755);
    std::vector<std::string> arguments = {program.string(),          "--socket",    socket_, "--launcher-directory",
                                          (folder / "bin").string(), "--log-stderr"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    pid_ = spawnWithStderrTo(arguments, log_.string());
    for (int i = 0; i < 1000 && pid_ > 0 && !std::filesystem::exists(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~HelperInstance() { (void)stop(); }
  HelperInstance(const HelperInstance&) = delete;
  HelperInstance& operator=(const HelperInstance&) = delete;

  [[nodiscard]] bool up() const { return pid_ > 0 && std::filesystem::exists(socket_); }
  [[nodiscard]] const std::string& socket() const { return socket_; }
  [[nodiscard]] const std::filesystem::path& log() const { return log_; }
  // SIGTERM, then at most 60 s for it to end; true when it ended with status 0.
  bool stop() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 6000; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return false;
  }

 private:
  std::string socket_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

}  // namespace tolvane::test
