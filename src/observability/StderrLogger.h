#pragma once

#include "observability/Logging.h"

#include <functional>
#include <optional>

namespace tolvane {

// Writes lines at or above its threshold to standard error: "WARN: [Tag] message attributes={...}".
// Private lines are written like public ones: standard error stays on the machine.
class StderrLogger final : public Logging {
 public:
  // Receives one finished line (with its newline); may be called from any thread.
  using Write = std::function<void(std::string_view line)>;

  // What becomes of a line that carries another program's output (an attribute text of several
  // lines, such as rclone's standard error) when the output is kept in a log file: on a terminal
  // it would bury the one sentence that says what went wrong.
  struct OutputInLog {
    // Such a line is printed with the output replaced by "(N lines in <logFile>)"; when false it is
    // not printed at all.
    bool printLine = false;
    std::string logFile;
  };

  explicit StderrLogger(std::optional<std::string> tag = std::nullopt,
                        LogSeverity severity = LogSeverity::debug);
  StderrLogger(std::optional<std::string> tag, LogSeverity severity, Write write,
               std::optional<OutputInLog> outputInLog = std::nullopt);

  void log(LogSeverity severity, std::string_view message, LogPrivacy privacy,
           const LogAttributes& attributes) const override;
  [[nodiscard]] LoggerPtr tagged(std::string tag) const override;

  // The finished line, or none when `severity` is below the threshold.
  [[nodiscard]] std::optional<std::string> format(LogSeverity severity, std::string_view message,
                                                  const LogAttributes& attributes) const;

  [[nodiscard]] const std::optional<std::string>& tag() const { return tag_; }
  [[nodiscard]] LogSeverity severity() const { return severity_; }

  // The default `write`: the whole line to file descriptor 2, retrying short writes.
  static void writeToStandardError(std::string_view line);

 private:
  std::optional<std::string> tag_;
  LogSeverity severity_;
  Write write_;
  std::optional<OutputInLog> outputInLog_;
};

}  // namespace tolvane
