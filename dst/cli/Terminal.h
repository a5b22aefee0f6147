#pragma once

#include "async/Task.h"

#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::cli {

// Results go to standard output so scripts can capture them; everything transient or
// diagnostic goes to standard error. Every write is unbuffered and whole; failures are ignored.

// Carriage return, then erase to the end of the line.
inline constexpr std::string_view kStatusLineControl = "\r\x1b[K";

void writeAll(int fd, std::string_view bytes);
// text + "\n" on standard output.
void printLine(std::string_view text);
// "tolvane: " + message + "\n" on standard error.
void printError(std::string_view message);
// The control sequence + text on standard error, no newline.
void writeStatusLine(std::string_view text);
void clearStatusLine();

// Columns as wide as their widest cell (counted in characters, not bytes) plus two blanks; the last
// cell of each line unpadded. A row has at most as many cells as the header; extra cells are
// dropped. Lines joined with "\n", none after the last.
[[nodiscard]] std::string formatTable(const std::vector<std::string>& header,
                                      const std::vector<std::vector<std::string>>& rows);
// "[" + "=" × p + "#" + "·" × (9 − p) + "]", the "#" travelling right over frames 0-9 and back.
[[nodiscard]] std::string progressFrame(long long frame);

using SpinnerLabel = std::function<std::optional<std::string>()>;
using StatusWriter = std::function<void(std::string_view)>;
// Until the task is stopped: every 0.12 s writes the next frame and the label, asking the label
// anew each time; a tick without a label writes nothing and keeps the frame. Disabled: nothing.
async::Task<void> runProgressSpinner(bool enabled, SpinnerLabel label, StatusWriter write = writeStatusLine);

// What the busy-volume prompt needs of the terminal.
class TerminalInputProviding {
 public:
  virtual ~TerminalInputProviding() = default;
  [[nodiscard]] virtual int fileDescriptor() const = 0;
  // One key, or none after `timeout`, at the end of input or on an error.
  [[nodiscard]] virtual std::optional<std::string> readKey(std::chrono::milliseconds timeout) const = 0;
  virtual void restoreTerminalAttributes(const termios& saved) const = 0;

 protected:
  TerminalInputProviding() = default;
  TerminalInputProviding(const TerminalInputProviding&) = default;
  TerminalInputProviding& operator=(const TerminalInputProviding&) = default;
};

class TerminalInput final : public TerminalInputProviding {
 public:
  explicit TerminalInput(int fileDescriptor = 0) : fileDescriptor_(fileDescriptor) {}
  [[nodiscard]] int fileDescriptor() const override { return fileDescriptor_; }
  // Waits with poll, reads one byte; a byte of 0x80 or more becomes the character of that code
  // point (UTF-8 encoded). A key that sends several bytes yields one byte per call.
  [[nodiscard]] std::optional<std::string> readKey(std::chrono::milliseconds timeout) const override;
  void restoreTerminalAttributes(const termios& saved) const override;

 private:
  int fileDescriptor_;
};

// Key-by-key input: on a terminal, canonical mode and echo are off until the returned action
// runs (or the process is interrupted: SIGINT, SIGTERM, SIGHUP and SIGQUIT restore the saved
// attributes before the signal takes its normal course). Off a terminal the action does nothing.
[[nodiscard]] std::function<void()> enterKeyByKeyInput(const TerminalInputProviding& input);

// Standard output / standard error is a terminal.
[[nodiscard]] bool isStandardOutputTerminal();
[[nodiscard]] bool isStandardErrorTerminal();

}  // namespace tolvane::cli
