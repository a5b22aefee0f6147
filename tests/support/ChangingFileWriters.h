#pragma once

// Programs that keep changing a file while a volume is saved, as threads of the test: a log
// another program keeps appending to, and a file rewritten in place in a loop.
#include "support/FileText.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::test {

// Appends numbered lines to a file until stopped, and knows every byte it wrote.
class Appender {
 public:
  explicit Appender(std::filesystem::path file) : file_(std::move(file)) {
    written_ = readFile(file_);
    thread_ = std::thread([this] { run(); });
  }
  ~Appender() { stop(); }
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  void stop() {
    stopped_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // How much is in the file now.
  [[nodiscard]] std::size_t size() {
    std::lock_guard guard(mutex_);
    return written_.size();
  }
  [[nodiscard]] std::string written() {
    std::lock_guard guard(mutex_);
    return written_;
  }

 private:
  void run() {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    for (int line = 0; !stopped_; ++line) {
      const std::string text = "line " + std::to_string(line) + std::string(400, '.') + "\n";
      {
        std::lock_guard guard(mutex_);
        if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) written_ += text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fd);
  }

  std::filesystem::path file_;
  std::mutex mutex_;
  std::string written_;
  std::atomic<bool> stopped_ = false;
  std::thread thread_;
};

// Rewrites a file in place in a loop, as "cat vN > f" does: truncated, then each version written
// in pieces; two versions of distinct sizes in turn. It holds the file open, as a program does that
// keeps the volume busy: after a forced unmount it writes into the detached volume, not the folder.
// Two other versions may be given in place of the usual two.
class Rewriter {
 public:
  static inline const std::string kFirst = std::string(12 << 20, 'a');
  static inline const std::string kSecond = std::string(7 << 20, 'b');

  explicit Rewriter(std::filesystem::path file, std::string first = kFirst, std::string second = kSecond)
      : file_(std::move(file)), first_(std::move(first)), second_(std::move(second)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Rewriter() { stop(); }
  Rewriter(const Rewriter&) = delete;
  Rewriter& operator=(const Rewriter&) = delete;

  void stop() {
    stopped_ = true;
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] static bool isWhole(const std::string& content) { return content == kFirst || content == kSecond; }

 private:
  void run() {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (int round = 0; !stopped_; ++round) {
      if (::ftruncate(fd, 0) != 0) break;
      const std::string& version = round % 2 == 0 ? second_ : first_;
      constexpr std::size_t kPiece = 128 * 1024;
      for (std::size_t at = 0; at < version.size() && !stopped_; at += kPiece) {
        const std::size_t piece = std::min(kPiece, version.size() - at);
        if (::pwrite(fd, version.data() + at, piece, static_cast<off_t>(at)) < 0) break;
      }
    }
    ::close(fd);
  }

  std::filesystem::path file_;
  std::string first_;
  std::string second_;
  std::atomic<bool> stopped_ = false;
  std::thread thread_;
};

// Rewrites a small file in place at a steady pace, as a program does that keeps a counter or its
// state in one: each time the file is opened, 16 bytes are written at offset 0 and it is closed, so
// nothing holds the volume between two writes. Version n reads "nnnnnnn nnnnnnn\n", so a copy torn
// between two writes shows; the numbers go on from the one the file holds. It remembers when it
// wrote each version.
class NumberWriter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kSize = 16;

  explicit NumberWriter(std::filesystem::path file, std::chrono::milliseconds every = std::chrono::milliseconds(10))
      : file_(std::move(file)), every_(every) {
    next_ = numberIn(readFile(file_)).value_or(0) + 1;
    thread_ = std::thread([this] { run(); });
  }
  ~NumberWriter() { stop(); }
  NumberWriter(const NumberWriter&) = delete;
  NumberWriter& operator=(const NumberWriter&) = delete;

  void stop() {
    stopped_ = true;
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] static std::string version(unsigned number) {
    char text[kSize + 1];
    std::snprintf(text, sizeof text, "%07u %07u\n", number % 10'000'000, number % 10'000'000);
    return std::string(text, kSize);
  }
  // The number of a whole version; none for anything else (torn, empty, another length).
  [[nodiscard]] static std::optional<unsigned> numberIn(const std::string& content) {
    if (content.size() != kSize) return std::nullopt;
    const unsigned number = static_cast<unsigned>(std::strtoul(content.substr(0, 7).c_str(), nullptr, 10));
    if (content != version(number)) return std::nullopt;
    return number;
  }
  // When this writer wrote version `number`; none when it did not.
  [[nodiscard]] std::optional<Clock::time_point> writtenAt(unsigned number) {
    std::lock_guard guard(mutex_);
    for (const auto& [written, at] : writes_) {
      if (written == number) return at;
    }
    return std::nullopt;
  }
  [[nodiscard]] std::size_t writes() {
    std::lock_guard guard(mutex_);
    return writes_.size();
  }

 private:
  void run() {
    while (!stopped_) {
      const std::string text = version(next_);
      const int fd = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        const bool written = ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (written) {
          std::lock_guard guard(mutex_);
          writes_.emplace_back(next_++, Clock::now());
        }
      }
      std::this_thread::sleep_for(every_);
    }
  }

  std::filesystem::path file_;
  std::chrono::milliseconds every_;
  unsigned next_ = 1;
  std::mutex mutex_;
  std::vector<std::pair<unsigned, Clock::time_point>> writes_;
  std::atomic<bool> stopped_ = false;
  std::thread thread_;
};

// Rounds of the roads that save while such programs run: a few in the suite, more by hand
// (TOLVANE_CHANGING_FILE_ROUNDS).
inline int changingFileRounds() {
  const char* text = std::getenv("TOLVANE_CHANGING_FILE_ROUNDS");
  const int count = text != nullptr ? std::atoi(text) : 0;
  return count > 0 ? count : 4;
}

}  // namespace tolvane::test
