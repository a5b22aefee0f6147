#pragma once

// A second, real process that holds something (a working directory, a lock, a claim) for as long
// as the test needs it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::test {

// A forked child that runs `body` and then waits until killed; constructed once `body` has run.
// Killed and reaped by stop() or the destructor.
class ParkedChild {
 public:
  template <typename Body>
  explicit ParkedChild(Body body) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      body();
      char byte = 1;
      (void)!::write(ready[1], &byte, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
  }
  ParkedChild(const ParkedChild&) = delete;
  ParkedChild& operator=(const ParkedChild&) = delete;
  ~ParkedChild() { stop(); }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace tolvane::test
