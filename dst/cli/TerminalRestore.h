#pragma once

#include <termios.h>

namespace tolvane::cli {

// While armed, a terminating signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) first puts the saved
// attributes back on the descriptor and then takes its default course, so an interrupted prompt
// never leaves the user's terminal without echo. One guard at a time; not re-entrant.
class TerminalRestoreGuard {
 public:
  TerminalRestoreGuard(int fd, const termios& saved);
  TerminalRestoreGuard(const TerminalRestoreGuard&) = delete;
  TerminalRestoreGuard& operator=(const TerminalRestoreGuard&) = delete;
  // Restores the attributes and the previous signal handlers.
  ~TerminalRestoreGuard();
  // Restores now; later calls and the destructor do nothing more to the terminal.
  void restore();

 private:
  bool restored_ = false;
};

}  // namespace tolvane::cli
