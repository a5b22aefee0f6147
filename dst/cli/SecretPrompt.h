#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::cli {

// Asks for a secret on the controlling terminal ("/dev/tty", never standard input, so a secret is
// not read from a pipe by accident): writes the prompt there, turns echo off, reads one line and
// puts the terminal back as it was on every way out, Ctrl-C included. None without a controlling
// terminal or at the end of input. `ttyPath` is for tests.
[[nodiscard]] std::optional<std::string> readSecret(std::string_view prompt, const char* ttyPath = "/dev/tty");

// Asks for a plain value: the prompt on standard output without a newline, then one line of
// standard input without its line end. None at the end of input.
[[nodiscard]] std::optional<std::string> readLine(std::string_view prompt);

}  // namespace tolvane::cli
