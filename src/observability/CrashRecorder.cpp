#include "observability/CrashRecorder.h"

#include "util/ErrorCause.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <typeinfo>

namespace tolvane {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr std::size_t kMaxFrames = 64;

// Everything the handlers read lives here, in static storage, so they never allocate.
struct HandlerState {
  std::atomic<bool> armed{false};
  // Set by the first handler that writes; later ones (the abort after an uncaught exception) pass.
  std::atomic<bool> recorded{false};
  char directory[PATH_MAX] = {};
  char program[64] = {};
  char version[64] = {};
  struct sigaction previous[kSignalCount] = {};
  std::terminate_handler previousTerminate = nullptr;
};

HandlerState gState;
std::mutex gInstallMutex;
bool gInstalled = false;

static_assert(std::atomic<bool>::is_always_lock_free, "the handlers read the flags without a lock");

// A fixed buffer that async-signal-safe code appends to; what does not fit is cut.
class LineBuffer {
 public:
  void append(const char* text) {
    while (text && *text && length_ + 1 < sizeof data_) data_[length_++] = *text++;
  }
  // Line breaks inside a value would start a new key: they become blanks.
  void appendValue(const char* text, std::size_t limit) {
    for (std::size_t i = 0; text && text[i] && i < limit && length_ + 1 < sizeof data_; ++i) {
      const char c = text[i];
      data_[length_++] = (c == '\n' || c == '\r') ? ' ' : c;
    }
  }
  void appendNumber(std::int64_t value) {
    char digits[24];
    std::size_t count = 0;
    const bool negative = value < 0;
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0 && count < sizeof digits);
    if (negative) append("-");
    while (count > 0 && length_ + 1 < sizeof data_) data_[length_++] = digits[--count];
  }
  void appendHex(std::uintptr_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    append("0x");
    bool started = false;
    for (int shift = static_cast<int>(sizeof value * 8) - 4; shift >= 0; shift -= 4) {
      const auto digit = static_cast<unsigned>((value >> shift) & 0xF);
      if (digit == 0 && !started && shift != 0) continue;
      started = true;
      const char text[2] = {kDigits[digit], '\0'};
      append(text);
    }
  }
  [[nodiscard]] const char* text() const { return data_; }
  [[nodiscard]] std::size_t size() const { return length_; }

 private:
  char data_[4096] = {};
  std::size_t length_ = 0;
};

const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Fixed texts: strsignal is not async-signal-safe.
const char* signalDescription(int signal) {
  switch (signal) {
    case SIGSEGV: return "Segmentation fault";
    case SIGBUS: return "Bus error";
    case SIGILL: return "Illegal instruction";
    case SIGFPE: return "Floating point exception";
    case SIGABRT: return "Aborted";
    default: return "Fatal signal";
  }
}

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Opens a new record file "<directory>/<program>-<pid>-<seconds>[-n].crash"; -1 when it cannot.
int openRecord(std::int64_t pid, std::int64_t seconds) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    LineBuffer path;
    path.append(gState.directory);
    path.append("/");
    path.append(gState.program);
    path.append("-");
    path.appendNumber(pid);
    path.append("-");
    path.appendNumber(seconds);
    if (attempt > 0) {
      path.append("-");
      path.appendNumber(attempt);
    }
    path.append(".crash");
    const int fd = ::open(path.text(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// `address`: the faulting address, when the signal was raised for one.
void writeRecord(const char* kind, const char* type, const char* message, std::optional<std::uintptr_t> address) {
  const std::int64_t pid = ::getpid();
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int fd = openRecord(pid, now.tv_sec);
  if (fd < 0) return;
  LineBuffer head;
  head.append("program: ");
  head.append(gState.program);
  head.append("\nversion: ");
  head.append(gState.version);
  head.append("\npid: ");
  head.appendNumber(pid);
  head.append("\ntime: ");
  head.appendNumber(now.tv_sec);
  head.append("\nkind: ");
  head.append(kind);
  head.append("\ntype: ");
  head.appendValue(type, 256);
  head.append("\nmessage: ");
  head.appendValue(message, 1024);
  if (address) {
    head.append(" at ");
    head.appendHex(*address);
  }
  head.append("\nbacktrace:\n");
  writeAll(fd, head.text(), head.size());
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, static_cast<int>(kMaxFrames));
  if (count > 0) ::backtrace_symbols_fd(frames, count, fd);
  ::fsync(fd);
  ::close(fd);
}

std::size_t signalIndex(int signal) {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signal) return i;
  }
  return kSignalCount;
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  if (gState.armed.load() && !gState.recorded.exchange(true)) {
    // The address is the fault's only when the kernel raised the signal for one (si_code > 0); a
    // signal sent with raise or kill carries the sender's pid in that place instead.
    const bool faultAddress = signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
    std::optional<std::uintptr_t> address;
    if (faultAddress && info != nullptr && info->si_code > 0) address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    writeRecord("signal", signalName(signal), signalDescription(signal), address);
  }
  // Die as the process would have without us: the previous handling back, the signal again. It is
  // blocked while this handler runs and is delivered when it returns (a fault re-faults at once).
  const std::size_t index = signalIndex(signal);
  if (index < kSignalCount) {
    ::sigaction(signal, &gState.previous[index], nullptr);
  } else {
    ::signal(signal, SIG_DFL);
  }
  ::raise(signal);
  errno = savedErrno;
}

// Not a signal handler: allocation is allowed here (the demangled name), the record itself is
// written the same way as for a signal.
[[noreturn]] void onTerminate() {
  if (gState.armed.load() && !gState.recorded.exchange(true)) {
    const char* mangled = nullptr;
    const char* message = "terminate called without an active exception";
    if (const std::exception_ptr current = std::current_exception()) {
      if (const std::type_info* type = abi::__cxa_current_exception_type()) mangled = type->name();
      message = "";
      if (const auto* error = errorAs<std::exception>(current)) {
        mangled = typeid(*error).name();
        message = error->what();
      }
    }
    int status = 0;
    char* demangled = mangled ? abi::__cxa_demangle(mangled, nullptr, nullptr, &status) : nullptr;
    const char* type = demangled ? demangled : (mangled ? mangled : "std::terminate");
    writeRecord("exception", type, message, std::nullopt);
    std::free(demangled);
  }
  if (gState.previousTerminate) gState.previousTerminate();
  std::abort();
}

bool copyInto(char* target, std::size_t capacity, const std::string& value) {
  if (value.size() + 1 > capacity || value.find('\0') != std::string::npos) return false;
  std::memcpy(target, value.c_str(), value.size() + 1);
  return true;
}

// A program name is part of a file name: no separators, nothing hidden.
bool isPlainName(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\n' || c == '\0'; });
}

void installOnce() {
  if (gInstalled) return;
  // backtrace loads its unwinder on first use; done here, the handler does not have to.
  void* primer[2];
  (void)::backtrace(primer, 2);
  // A stack of its own, so an overflow of the main stack can still be recorded.
  static char alternateStack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  (void)::sigaltstack(&stack, nullptr);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction action{};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(kSignals[i], &action, &gState.previous[i]);
  }
  gState.previousTerminate = std::set_terminate(onTerminate);
  gInstalled = true;
}

}  // namespace

bool CrashRecorder::arm(const CrashRecorderSettings& settings) {
  std::lock_guard guard(gInstallMutex);
  gState.armed.store(false);
  if (!isPlainName(settings.program)) return false;
  std::error_code error;
  std::filesystem::create_directories(settings.directory, error);
  if (error) return false;
  if (::chmod(settings.directory.c_str(), 0700) != 0) return false;
  if (!copyInto(gState.directory, sizeof gState.directory - 96, settings.directory.string()) ||
      !copyInto(gState.program, sizeof gState.program, settings.program) ||
      !copyInto(gState.version, sizeof gState.version, settings.version)) {
    return false;
  }
  installOnce();
  gState.armed.store(true);
  return true;
}

void CrashRecorder::disarm() { gState.armed.store(false); }

bool CrashRecorder::isArmed() { return gState.armed.load(); }

std::vector<std::filesystem::path> CrashRecorder::pendingRecords(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> records;
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == kExtension && it->is_regular_file(error)) records.push_back(it->path());
  }
  std::sort(records.begin(), records.end());
  return records;
}

std::optional<CrashRecord> CrashRecord::parse(std::string_view text) {
  CrashRecord record;
  bool inBacktrace = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (inBacktrace) {
      if (!line.empty()) record.backtrace.emplace_back(line);
      continue;
    }
    if (line == "backtrace:") {
      inBacktrace = true;
      continue;
    }
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    const std::string value(line.substr(colon + 2));
    if (key == "program") record.program = value;
    if (key == "version") record.version = value;
    if (key == "kind") record.kind = value;
    if (key == "type") record.type = value;
    if (key == "message") record.message = value;
    if (key == "pid") record.pid = std::strtoll(value.c_str(), nullptr, 10);
    if (key == "time") record.time = std::strtoll(value.c_str(), nullptr, 10);
  }
  if (record.type.empty()) return std::nullopt;
  return record;
}

}  // namespace tolvane
