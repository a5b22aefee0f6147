#pragma once

#include <string>
#include <string_view>

namespace tolvane::helper {

// The daemon's own channel: syslog(3) under the helper's service name (journald picks it up), and
// standard error as well when that is a terminal or no syslog listens (a helper started by hand
// says what it does). The daemon logs nothing secret. Every line is escaped: paths come from
// callers, and a path with a newline must not cut a line in two or forge one.
class HelperLog {
 public:
  // Opens the channel once; `alsoStandardError` copies every line to stderr (test instances).
  static void open(bool alsoStandardError);
  static void info(const std::string& message);
  static void error(const std::string& message);

  // The text with every byte that could end, rewrite or hide part of a line written as an escape:
  // "\n", "\r", "\t", "\\", other control characters (C0, DEL, C1) and bytes that are not UTF-8
  // as "\xNN". Printable UTF-8 stays as it is.
  [[nodiscard]] static std::string escaped(std::string_view text);
  // The same for a finished line: its one trailing newline stays.
  [[nodiscard]] static std::string escapedLine(std::string_view line);
};

}  // namespace tolvane::helper
