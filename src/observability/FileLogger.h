#pragma once

#include "util/DateTime.h"
#include "observability/Logging.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace tolvane {

// Keeps a program's log in a text file: "2025-03-14T09:26:53Z [WARN] [PRIVATE] [Tag] message".
// Lines are formatted on the caller's thread and written, in call order, by one writer thread per
// file, started by the first line; debug lines are never written. Several processes may write one
// file: it is opened with O_APPEND, and every write and trim holds an exclusive `flock` on it, so a
// trim by one process never drops a line another process is appending. Failures of the sink go to
// syslog(3).
class FileLogger final : public Logging {
 public:
  // A file larger than this is trimmed after a write; a file of exactly this size is not.
  static constexpr std::uint64_t kTrimThreshold = 5'242'880;
  // A trim keeps at most this many bytes from the end, less the partial line at their start.
  static constexpr std::uint64_t kKeptTail = 4'194'304;

  struct Options {
    std::uint64_t trimThreshold = kTrimThreshold;
    std::uint64_t keptTail = kKeptTail;
    // The time stamp of a line; the wall clock when empty.
    std::function<Seconds()> clock;
    // Where the sink's own failures go; syslog(3) when empty.
    std::function<void(std::string_view)> systemLog;
    // For tests: called during a trim, after the tail is read and before the file is cut.
    std::function<void()> beforeCut;
  };

  explicit FileLogger(std::filesystem::path path, std::optional<std::string> tag = std::nullopt);
  FileLogger(std::filesystem::path path, std::optional<std::string> tag, Options options);

  void log(LogSeverity severity, std::string_view message, LogPrivacy privacy,
           const LogAttributes& attributes) const override;
  // Shares this logger's file and writer; opens the file anew only when this one failed to.
  [[nodiscard]] LoggerPtr tagged(std::string tag) const override;
  // Returns once every line queued so far (by this logger and its tagged copies) is on disk.
  void flush() const override;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // False when the file could not be opened; such a logger drops every line.
  [[nodiscard]] bool isOpen() const;

  // The finished line for `now`, or none for debug lines.
  [[nodiscard]] static std::optional<std::string> format(Seconds now, LogSeverity severity,
                                                         std::string_view message, LogPrivacy privacy,
                                                         const std::optional<std::string>& tag,
                                                         const LogAttributes& attributes);

  class Writer;

 private:
  FileLogger(std::filesystem::path path, std::optional<std::string> tag, Options options,
             std::shared_ptr<Writer> writer);

  std::filesystem::path path_;
  std::optional<std::string> tag_;
  Options options_;
  std::shared_ptr<Writer> writer_;
};

}  // namespace tolvane
