#pragma once

// The terminal's mode as a test (or a probe program the test runs) sees it.
#include <termios.h>

#include <string>

namespace tolvane::test {

// The local flags (canonical mode, echo, ...) of the terminal on `fd`; 0 when it is none.
inline tcflag_t localFlagsOf(int fd) {
  termios now{};
  if (::tcgetattr(fd, &now) != 0) return 0;
  return now.c_lflag;
}

// "mode icanon echo", "mode -icanon -echo", ...; "mode ?" when `fd` is not a terminal.
inline std::string modeText(int fd) {
  termios now{};
  if (::tcgetattr(fd, &now) != 0) return "mode ?";
  std::string text = "mode";
  text += (now.c_lflag & ICANON) ? " icanon" : " -icanon";
  text += (now.c_lflag & ECHO) ? " echo" : " -echo";
  return text;
}

}  // namespace tolvane::test
