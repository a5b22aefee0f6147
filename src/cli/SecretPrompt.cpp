#include "cli/SecretPrompt.h"

#include "cli/Terminal.h"
#include "cli/TerminalRestore.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::cli {
namespace {

// One line from `fd` without its line end; none when the input ends before any byte.
std::optional<std::string> readLineFrom(int fd) {
  std::string line;
  bool any = false;
  for (;;) {
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    any = true;
    if (byte == '\n') return line;
    line += byte;
  }
  if (!any) return std::nullopt;
  return line;
}

}  // namespace

std::optional<std::string> readSecret(std::string_view prompt, const char* ttyPath) {
  platform::UniqueFd tty(::open(ttyPath, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (tty.get() < 0) return std::nullopt;
  termios saved{};
  if (::tcgetattr(tty.get(), &saved) != 0) return std::nullopt;
  std::optional<std::string> answer;
  {
    TerminalRestoreGuard guard(tty.get(), saved);
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    quiet.c_lflag |= ICANON;
    // Echo goes off (dropping what was typed ahead) before the prompt shows, so nothing typed
    // after the prompt can be echoed or lost.
    ::tcsetattr(tty.get(), TCSAFLUSH, &quiet);
    writeAll(tty.get(), prompt);
    answer = readLineFrom(tty.get());
  }
  // The user's Enter was not echoed; end the prompt's line ourselves.
  writeAll(tty.get(), "\n");
  if (answer && !answer->empty() && answer->back() == '\r') answer->pop_back();
  return answer;
}

std::optional<std::string> readLine(std::string_view prompt) {
  writeAll(STDOUT_FILENO, prompt);
  auto line = readLineFrom(STDIN_FILENO);
  if (line && !line->empty() && line->back() == '\r') line->pop_back();
  return line;
}

}  // namespace tolvane::cli
