#pragma once

#include "observability/Logging.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Writes lines at or above its threshold to syslog(3) (journald takes them), at the priority of
// their severity: "[Tag] message attributes={...}", without a severity word, since the priority
// carries it. Every line is escaped: log text can come from callers, and a path with a newline must
// not cut a line in two or forge one. Private lines are written like public ones: the journal stays
// on the machine.
class SyslogLogger final : public Logging {
 public:
  // Receives a syslog priority and one finished, escaped line (without a newline); may be called
  // from any thread.
  using Write = std::function<void(int priority, std::string_view line)>;

  explicit SyslogLogger(std::optional<std::string> tag = std::nullopt, LogSeverity severity = LogSeverity::debug);
  SyslogLogger(std::optional<std::string> tag, LogSeverity severity, Write write);

  // Opens the process's syslog channel under `identity` (facility daemon, each line with the pid).
  // Every line is copied to standard error as well when `alsoStandardError`, when standard error is
  // a terminal, or when no syslog daemon listens on /dev/log (syslog(3) would drop every line): a
  // program started by hand says what it does. Call once, before other threads log.
  static void open(std::string identity, bool alsoStandardError);

  void log(LogSeverity severity, std::string_view message, LogPrivacy privacy,
           const LogAttributes& attributes) const override;
  [[nodiscard]] LoggerPtr tagged(std::string tag) const override;

  // The finished, escaped line, or none when `severity` is below the threshold.
  [[nodiscard]] std::optional<std::string> format(LogSeverity severity, std::string_view message,
                                                  const LogAttributes& attributes) const;
  // LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERR, LOG_CRIT.
  [[nodiscard]] static int priority(LogSeverity severity);

  // The text with every byte that could end, rewrite or hide part of a line written as an escape:
  // "\n", "\r", "\t", "\\", other control characters (C0, DEL, C1) and bytes that are not UTF-8
  // as "\xNN". Printable UTF-8 stays as it is.
  [[nodiscard]] static std::string escaped(std::string_view text);
  // The same for a finished line: its one trailing newline stays.
  [[nodiscard]] static std::string escapedLine(std::string_view line);

  // The default `write`: syslog(3) on the channel `open` opened (or the one it opens itself).
  static void writeToSyslog(int priority, std::string_view line);

  [[nodiscard]] const std::optional<std::string>& tag() const { return tag_; }
  [[nodiscard]] LogSeverity severity() const { return severity_; }

 private:
  std::optional<std::string> tag_;
  LogSeverity severity_;
  Write write_;
};

}  // namespace tolvane
