/*
 * Turns a log call into one line of text and hands it to a write function, by default the one for
 * standard error. `format` applies the threshold and builds the text, and `log` writes what it
 * returns. Tagged copies keep the threshold and the write function.
 */
#include "observability/StderrLogger.h"

#include <cerrno>
#include <unistd.h>

namespace tolvane {

StderrLogger::StderrLogger(std::optional<std::string> tag, LogSeverity severity)
    : StderrLogger(std::move(tag), severity, &StderrLogger::writeToStandardError) {}

StderrLogger::StderrLogger(std::optional<std::string> tag, LogSeverity severity, Write write)
    : tag_(std::move(tag)), severity_(severity), write_(std::move(write)) {}

std::optional<std::string> StderrLogger::format(LogSeverity severity, std::string_view message,
                                                const LogAttributes& attributes) const {
  if (severity < severity_) return std::nullopt;
  std::string line;
  // Debug and info lines get no prefix, and fatal shares "ERROR: " with error. An error "disk
  // full" tagged "A" with n=1 gives "ERROR: [A] disk full attributes={n=1}".
  if (severity == LogSeverity::warning) line = "WARN: ";
  if (severity >= LogSeverity::error) line = "ERROR: ";
  if (tag_) line += "[" + *tag_ + "] ";
  line += message;
  line += attributeSuffix(attributes);
  line += '\n';
  return line;
}

void StderrLogger::log(LogSeverity severity, std::string_view message, LogPrivacy /*privacy*/,
                       const LogAttributes& attributes) const {
  auto line = format(severity, message, attributes);
  if (line && write_) write_(*line);
}

LoggerPtr StderrLogger::tagged(std::string tag) const {
  return std::make_shared<StderrLogger>(std::move(tag), severity_, write_);
}

void StderrLogger::writeToStandardError(std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return;  // Nowhere left to report a broken standard error.
    }
    // A write may take only part of the line; the loop goes on with the rest.
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace tolvane
