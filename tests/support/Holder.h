#pragma once

// "sleep" processes that hold a volume.
#include "support/PtySession.h"  // waitFor

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tolvane::test {

// "sleep" with its working directory in a volume, or with a file of it open on descriptor 3 (its
// working directory elsewhere); optionally deaf to SIGTERM. Killed and reaped by its destructor.
class Holder {
 public:
  Holder(const std::filesystem::path& inVolume, bool openFile, bool ignoreTerm = false) {
    const std::string path = inVolume.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
      if (openFile) {
        if (::chdir("/") != 0) ::_exit(126);
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0 || ::dup2(fd, 3) != 3) ::_exit(126);
        if (fd != 3) ::close(fd);
      } else if (::chdir(path.c_str()) != 0) {
        ::_exit(126);
      }
      ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Listed under its own name only once exec is done.
    const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
    waitFor([&comm] {
      std::ifstream in(comm);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == "sleep\n";
    });
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() {
    if (!alive()) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  [[nodiscard]] pid_t pid() const { return pid_; }
  bool alive() {
    if (reaped_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
  }
  // The signal that ended it, or 0 when it is still running after 10 s (or ended otherwise).
  int endedBySignal() {
    waitFor([this] { return !alive(); });
    return reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace tolvane::test
