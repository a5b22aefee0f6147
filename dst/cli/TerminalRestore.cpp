#include "cli/TerminalRestore.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace tolvane::cli {
namespace {

constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Read from the signal handler: plain data set before the handlers are installed.
int gFd = -1;
termios gSaved{};
std::atomic<bool> gArmed{false};
std::array<struct sigaction, kSignals.size()> gPrevious{};

void onSignal(int signal) {
  if (gArmed.exchange(false)) ::tcsetattr(gFd, TCSANOW, &gSaved);
  // Default course: the signal is raised again with its default action.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

}  // namespace

TerminalRestoreGuard::TerminalRestoreGuard(int fd, const termios& saved) {
  gFd = fd;
  gSaved = saved;
  gArmed.store(true);
  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &action, &gPrevious[i]);
}

void TerminalRestoreGuard::restore() {
  if (restored_) return;
  restored_ = true;
  if (gArmed.exchange(false)) ::tcsetattr(gFd, TCSANOW, &gSaved);
  for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &gPrevious[i], nullptr);
}

TerminalRestoreGuard::~TerminalRestoreGuard() { restore(); }

}  // namespace tolvane::cli
