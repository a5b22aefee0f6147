/*
 * Terminal input and output for the tool: whole-line writes, a plain text table, the progress
 * animation and single-key reading. Results go to standard output, while errors and the status
 * line go to standard error, so redirected results stay free of them. Output passes through
 * `writeAll`, straight to the descriptor without stream buffering.
 */
#include "cli/Terminal.h"

#include "async/Cancelled.h"
#include "async/Sleep.h"
#include "cli/TerminalRestore.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

namespace tolvane::cli {
namespace {

// Characters, not bytes: UTF-8 continuation bytes do not count.
std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Reads the byte as a code point from 0 to 255 and encodes it as UTF-8: 0xE9 becomes 0xC3 0xA9.
// The result is valid text even for a lone byte of a longer sequence.
std::string codePointText(unsigned char byte) {
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

}  // namespace

// A write may take only part of the bytes, so the rest is retried. An interrupted write is
// repeated; any other error silently drops what remains.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void printLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  writeAll(STDOUT_FILENO, line);
}

void printError(std::string_view message) {
  std::string line = "tolvane: ";
  line += message;
  line += '\n';
  writeAll(STDERR_FILENO, line);
}

void writeStatusLine(std::string_view text) {
  std::string line(kStatusLineControl);
  line += text;
  writeAll(STDERR_FILENO, line);
}

void clearStatusLine() { writeAll(STDERR_FILENO, kStatusLineControl); }

// The header fixes the number of columns: extra cells in a row are left out, and a shorter row
// simply ends early.
std::string formatTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  widths.reserve(header.size());
  for (const auto& cell : header) widths.push_back(characterCount(cell));
  for (const auto& row : rows) {
    for (std::size_t j = 0; j < row.size() && j < widths.size(); ++j) {
      widths[j] = std::max(widths[j], characterCount(row[j]));
    }
  }
  auto formatRow = [&](const std::vector<std::string>& row) {
    std::string line;
    const std::size_t cells = std::min(row.size(), widths.size());
    for (std::size_t j = 0; j < cells; ++j) {
      line += row[j];
      if (j + 1 == cells) break;
      // Two spaces separate columns beyond the widest cell: at width 7, a cell of 4 characters is
      // followed by 5 spaces. The last cell gets none, so lines have no trailing blanks.
      line.append(widths[j] + 2 - characterCount(row[j]), ' ');
    }
    return line;
  };
  std::string table = formatRow(header);
  for (const auto& row : rows) {
    table += '\n';
    table += formatRow(row);
  }
  return table;
}

std::string progressFrame(long long frame) {
  // The marker runs right and back over 18 frames: frame 9 puts it at 9, frame 12 at 6, frame 17
  // at 1. With `p` within 0 to 9, the bar keeps ten cells.
  long long p = frame % 18;
  if (p < 0) p += 18;
  if (p >= 10) p = 18 - p;
  std::string text = "[";
  text.append(static_cast<std::size_t>(p), '=');
  text += '#';
  for (long long i = 0; i < 9 - p; ++i) text += "\u00B7";
  text += ']';
  return text;
}

async::Task<void> runProgressSpinner(bool enabled, SpinnerLabel label, StatusWriter write) {
  if (!enabled || async::isCancellationRequested()) co_return;
  long long frame = 0;
  // An empty label draws nothing and leaves the frame where it was, so the animation starts with
  // the first text.
  if (auto text = label()) {
    write(progressFrame(frame) + " " + *text);
    frame = 1;
  }
  try {
    for (;;) {
      co_await async::sleepFor(std::chrono::milliseconds(120));
      if (async::isCancellationRequested()) co_return;
      if (auto text = label()) {
        write(progressFrame(frame) + " " + *text);
        frame = (frame + 1) % 18;
      }
    }
  } catch (const async::Cancelled&) {
    // A cancelled sleep ends the task normally, so whoever awaits it after asking it to stop sees
    // no exception.
    co_return;
  }
}

std::optional<std::string> TerminalInput::readKey(std::chrono::milliseconds timeout) const {
  const long long millis = timeout.count();
  // `poll` takes an `int` and would wait forever on a negative timeout, so both ends of the range
  // are refused.
  if (millis < 0 || millis > INT_MAX) return std::nullopt;
  pollfd entry{fileDescriptor_, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(millis));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0 || (entry.revents & POLLIN) == 0) return std::nullopt;
  unsigned char byte = 0;
  if (::read(fileDescriptor_, &byte, 1) != 1) return std::nullopt;
  return codePointText(byte);
}

void TerminalInput::restoreTerminalAttributes(const termios& saved) const {
  ::tcsetattr(fileDescriptor_, TCSANOW, &saved);
}

std::function<void()> enterKeyByKeyInput(const TerminalInputProviding& input) {
  const int fd = input.fileDescriptor();
  termios saved{};
  // Without a terminal there is nothing to change, and the caller still gets an action it can
  // call.
  if (::isatty(fd) != 1 || ::tcgetattr(fd, &saved) != 0) return [] {};
  // Created before the mode changes, so the saved attributes are already held when echo goes off.
  auto guard = std::make_shared<TerminalRestoreGuard>(fd, saved);
  termios raw = saved;
  // Keys arrive without Enter and are not echoed. Signal keys are left enabled, so Ctrl-C still
  // interrupts.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  ::tcsetattr(fd, TCSANOW, &raw);
  // The guard puts `saved` back once, whichever comes first: this action, the last copy of it
  // going away, or a terminating signal.
  return [guard] { guard->restore(); };
}

bool isStandardOutputTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool isStandardErrorTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace tolvane::cli
