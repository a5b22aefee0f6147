#pragma once

#include "observability/SyslogLogger.h"

#include <string>
#include <string_view>

namespace tolvane::helper {

// The daemon's own channel: an observability SyslogLogger under the helper's service name
// (journald picks it up), and standard error as well when that is a terminal or no syslog listens
// (a helper started by hand says what it does). The daemon logs nothing secret. Every line is
// escaped: paths come from callers, and a path with a newline must not cut a line in two or forge one.
class HelperLog {
 public:
  // Opens the channel once; `alsoStandardError` copies every line to stderr (test instances).
  static void open(bool alsoStandardError);
  static void info(const std::string& message);
  static void error(const std::string& message);
  // The sink behind `info` and `error`, untagged, every severity.
  [[nodiscard]] static const SyslogLogger& sink();

  // SyslogLogger's escaping, for the daemon's other lines (its standard error).
  [[nodiscard]] static std::string escaped(std::string_view text) { return SyslogLogger::escaped(text); }
  [[nodiscard]] static std::string escapedLine(std::string_view line) { return SyslogLogger::escapedLine(line); }
};

}  // namespace tolvane::helper
