#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Where crash records go and what they say about the program.
struct CrashRecorderSettings {
  // The folder of pending records (created 0700 when armed), e.g. "<data directory>/crashes".
  std::filesystem::path directory;
  // The program's name ("tolvane", "TolvaneHelper") and version, written into every record.
  std::string program;
  std::string version;
};

// One crash as the dying process wrote it.
struct CrashRecord {
  std::string program;
  std::string version;
  std::int64_t pid = 0;
  // Seconds since the epoch.
  std::int64_t time = 0;
  // "signal" or "exception".
  std::string kind;
  // "SIGSEGV", or the exception's type ("std::runtime_error").
  std::string type;
  std::string message;
  std::vector<std::string> backtrace;

  // None when the text is not a record (empty, cut short before its type).
  [[nodiscard]] static std::optional<CrashRecord> parse(std::string_view text);
};

// Records fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) and uncaught exceptions
// (std::terminate) as small text files, then lets the process die as it would have: the previous
// handler is put back and the signal raised again. Armed only while the crash-report client runs,
// which is only with the user's consent; disarmed, the handlers pass straight through and write
// nothing. The record is written with async-signal-safe calls only (open, write, fsync, close,
// backtrace_symbols_fd; `backtrace` is primed when arming so it needs no loading in the handler).
// One record per process: an uncaught exception's abort does not write a second one.
class CrashRecorder {
 public:
  CrashRecorder() = delete;

  static constexpr std::string_view kExtension = ".crash";

  // Installs the handlers (once per process) and arms them with `settings`. False, and nothing
  // armed, when the folder cannot be made or a setting does not fit the handler's fixed buffers.
  static bool arm(const CrashRecorderSettings& settings);
  static void disarm();
  [[nodiscard]] static bool isArmed();

  // The records waiting in `directory`, oldest name first.
  [[nodiscard]] static std::vector<std::filesystem::path> pendingRecords(const std::filesystem::path& directory);
};

}  // namespace tolvane
