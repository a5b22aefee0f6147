#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Which output pipe of a child a failure concerns.
enum class ProcessOutputStream { stdout_, stderr_ };

[[nodiscard]] constexpr std::string_view rawValue(ProcessOutputStream stream) {
  return stream == ProcessOutputStream::stdout_ ? "stdout" : "stderr";
}

[[nodiscard]] constexpr std::optional<ProcessOutputStream> processOutputStreamFromRawValue(std::string_view text) {
  if (text == "stdout") return ProcessOutputStream::stdout_;
  if (text == "stderr") return ProcessOutputStream::stderr_;
  return std::nullopt;
}

// How a child ended and what it wrote.
struct ProcessResult {
  // The exit status; for a child ended by a signal, 128 + the signal (see `terminationSignal`).
  std::int32_t exitCode = 0;
  // Standard output as UTF-8, trimmed of white space and line breaks at both ends; the empty text
  // when the output is not valid UTF-8.
  std::string stdout{};
  std::string stderr{};
  // The untouched bytes of each pipe, for output that is parsed rather than shown (file names
  // need not be UTF-8).
  std::string stdoutData{};
  std::string stderrData{};
  // The signal that ended the child, if one did.
  std::optional<int> terminationSignal{};

  friend bool operator==(const ProcessResult&, const ProcessResult&) = default;
};

}  // namespace tolvane
