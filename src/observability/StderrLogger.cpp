/*
 * Turns a log call into one finished text line and writes it to file descriptor 2. A call to log
 * runs format, which applies the threshold, replaces bulky attribute texts and builds the line,
 * and then hands the result to the stored write function. Loggers made by tagged keep the same
 * threshold, writer and output setting and differ only in their tag.
 */
#include "observability/StderrLogger.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace tolvane {

StderrLogger::StderrLogger(std::optional<std::string> tag, LogSeverity severity)
    : StderrLogger(std::move(tag), severity, &StderrLogger::writeToStandardError) {}

StderrLogger::StderrLogger(std::optional<std::string> tag, LogSeverity severity, Write write,
                           std::optional<OutputInLog> outputInLog)
    : tag_(std::move(tag)), severity_(severity), write_(std::move(write)), outputInLog_(std::move(outputInLog)) {}

namespace {

const std::string* programOutput(const LogValue& value) {
  const auto* text = std::get_if<std::string>(&value.value());
  return text != nullptr && text->find('\n') != std::string::npos ? text : nullptr;
}

// Counts a last line that lacks its newline too: "a\nb" and "a\nb\n" both give 2.
std::size_t lineCount(const std::string& text) {
  const auto breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return text.ends_with('\n') ? breaks : breaks + 1;
}

}  // namespace

std::optional<std::string> StderrLogger::format(LogSeverity severity, std::string_view message,
                                                const LogAttributes& original) const {
  if (severity < severity_) return std::nullopt;
  const LogAttributes* shown = &original;
  LogAttributes pointed;
  if (outputInLog_) {
    for (const auto& [key, value] : original) {
      const std::string* output = programOutput(value);
      if (output == nullptr) continue;
      // A single attribute of this kind drops the whole line, whatever its severity.
      if (!outputInLog_->printLine) return std::nullopt;
      // The copy is made at the first hit only. The loop keeps walking the original, so changing
      // the copy cannot disturb the iteration.
      if (shown == &original) {
        pointed = original;
        shown = &pointed;
      }
      const std::size_t lines = lineCount(*output);
      pointed.insert_or_assign(key, "(" + std::to_string(lines) + (lines == 1 ? " line in " : " lines in ") +
                                        outputInLog_->logFile + ")");
    }
  }
  const LogAttributes& attributes = *shown;
  std::string line;
  if (severity == LogSeverity::warning) line = "WARN: ";
  // Severities above error share this prefix.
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
  return std::make_shared<StderrLogger>(std::move(tag), severity_, write_, outputInLog_);
}

void StderrLogger::writeToStandardError(std::string_view line) {
  while (!line.empty()) {
    // write may take only a part: if 60 of 100 bytes go out, the next round offers the remaining
    // 40.
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to report a broken standard error.
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace tolvane
