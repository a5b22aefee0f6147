#include "observability/FileLogger.h"

#include "util/FileIO.h"
#include "util/SystemError.h"
#include "util/UniqueFd.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tolvane {

namespace {

void defaultSystemLog(std::string_view text) {
  ::syslog(LOG_ERR, "%.*s", static_cast<int>(text.size()), text.data());
}

Seconds defaultClock() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

void pwriteAll(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno("pwrite");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
}

std::string preadAll(int fd, off_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, bytes.data() + done, length - done, offset + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno("pread");
    }
    if (got == 0) break;  // The file ended early: keep what there is.
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) throwErrno("flock");
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

}  // namespace

// The open file and the thread that writes it; shared by a logger and its tagged copies.
class FileLogger::Writer {
 public:
  Writer(int fd, std::filesystem::path path, Options options)
      : fd_(fd), path_(std::move(path)), options_(std::move(options)) {}

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  ~Writer() {
    if (thread_.joinable()) {
      {
        std::lock_guard guard(mutex_);
        stopping_ = true;
      }
      wake_.notify_all();
      thread_.join();  // Drains the queue first.
    }
    ::close(fd_);
  }

  void enqueue(std::string line) {
    {
      std::lock_guard guard(mutex_);
      queue_.push_back(std::move(line));
      // The thread starts with the first line: a command that logs nothing never starts one (nor
      // waits for it at exit).
      if (!thread_.joinable()) {
        try {
          thread_ = std::thread([this] {
            // Named, so a stack dump or `ps -L` tells it from the program's own threads.
            ::pthread_setname_np(::pthread_self(), "tolvane-log");
            run();
          });
        } catch (const std::system_error&) {
          // No thread to be had: the caller writes its line itself, under the lock, so lines
          // keep their order.
          const std::string own = std::move(queue_.back());
          queue_.pop_back();
          writeLine(own);
          return;
        }
      }
    }
    wake_.notify_all();
  }

  void flush() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return queue_.empty() && !busy_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // Stopping, and nothing left to write.
      std::string line = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      writeLine(line);
      lock.lock();
      busy_ = false;
      if (queue_.empty()) drained_.notify_all();
    }
  }

  void writeLine(std::string_view line) {
    try {
      FileLock fileLock(fd_);
      if (const auto error = writeAll(fd_, line)) throw std::system_error(error, "write");
      if (::fdatasync(fd_) != 0) throwErrno("fdatasync");
      trimIfNeeded();
    } catch (const std::exception& error) {
      options_.systemLog(std::string("[FileLogger] Failed to write log line: ") + error.what());
    }
  }

  // Runs under the file lock. The cut is made in place (the same inode) so that every process
  // holding the file open keeps appending to the trimmed file rather than to an unlinked one.
  void trimIfNeeded() {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) throwErrno("fstat");
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size <= options_.trimThreshold) return;

    const std::uint64_t keep = std::min(size, options_.keptTail);
    const std::string region = preadAll(fd_, static_cast<off_t>(size - keep), keep);
    // A line feed that is the region's last byte ends the newest line and starts nothing: cutting
    // there would empty the file, newest line included. Such a file is left as it is.
    const std::size_t newline = region.empty() ? std::string::npos : region.find('\n');
    if (newline == std::string::npos || newline + 1 >= region.size()) return;
    const std::string_view tail = std::string_view(region).substr(newline + 1);
    if (options_.beforeCut) options_.beforeCut();

    // Our descriptor appends whatever offset is asked for; rewriting needs a plain one.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    platform::UniqueFd rewrite(::open(self.c_str(), O_RDWR | O_CLOEXEC));
    if (rewrite.get() < 0) throwErrno("open for trim");
    pwriteAll(rewrite.get(), tail, 0);
    if (::ftruncate(rewrite.get(), static_cast<off_t>(tail.size())) != 0) throwErrno("ftruncate");
    if (::fdatasync(rewrite.get()) != 0) throwErrno("fdatasync");
  }

  int fd_;
  std::filesystem::path path_;
  Options options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::string> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;  // Started by the first line.
};

namespace {

FileLogger::Options withDefaults(FileLogger::Options options) {
  if (!options.clock) options.clock = defaultClock;
  if (!options.systemLog) options.systemLog = defaultSystemLog;
  return options;
}

std::shared_ptr<FileLogger::Writer> openWriter(const std::filesystem::path& path,
                                               const FileLogger::Options& options) {
  // Log lines can name the user's folders and volumes: a missing folder is made private (0700), as
  // the data directory the log normally lives in. A folder that cannot be made shows as the open
  // failing below.
  (void)createPrivateDirectories(path.parent_path());
  std::error_code ignored;
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const auto absolute = std::filesystem::absolute(path, ignored);
    options.systemLog("FileLogger: Impossible to open file handle at path: file://" +
                      (absolute.empty() ? path : absolute).string());
    return nullptr;
  }
  return std::make_shared<FileLogger::Writer>(fd, path, options);
}

}  // namespace

FileLogger::FileLogger(std::filesystem::path path, std::optional<std::string> tag)
    : FileLogger(std::move(path), std::move(tag), Options{}) {}

FileLogger::FileLogger(std::filesystem::path path, std::optional<std::string> tag, Options options)
    : path_(std::move(path)), tag_(std::move(tag)), options_(withDefaults(std::move(options))) {
  writer_ = openWriter(path_, options_);
}

FileLogger::FileLogger(std::filesystem::path path, std::optional<std::string> tag, Options options,
                       std::shared_ptr<Writer> writer)
    : path_(std::move(path)), tag_(std::move(tag)), options_(std::move(options)), writer_(std::move(writer)) {}

std::optional<std::string> FileLogger::format(Seconds now, LogSeverity severity, std::string_view message,
                                              LogPrivacy privacy, const std::optional<std::string>& tag,
                                              const LogAttributes& attributes) {
  const char* level = nullptr;
  switch (severity) {
    case LogSeverity::debug: return std::nullopt;
    case LogSeverity::info: level = "[INFO]"; break;
    case LogSeverity::warning: level = "[WARN]"; break;
    case LogSeverity::error: level = "[ERROR]"; break;
    case LogSeverity::fatal: level = "[FATAL]"; break;
  }
  std::string line = iso8601WholeSeconds(now);
  line += ' ';
  line += level;
  if (privacy == LogPrivacy::private_) line += " [PRIVATE]";
  line += ' ';
  if (tag) line += "[" + *tag + "] ";
  line += message;
  line += attributeSuffix(attributes);
  line += '\n';
  return line;
}

void FileLogger::log(LogSeverity severity, std::string_view message, LogPrivacy privacy,
                     const LogAttributes& attributes) const {
  if (severity == LogSeverity::debug || !writer_) return;
  auto line = format(options_.clock(), severity, message, privacy, tag_, attributes);
  if (line) writer_->enqueue(std::move(*line));
}

LoggerPtr FileLogger::tagged(std::string tag) const {
  if (!writer_) return std::make_shared<FileLogger>(path_, std::move(tag), options_);
  return std::shared_ptr<FileLogger>(new FileLogger(path_, std::move(tag), options_, writer_));
}

void FileLogger::flush() const {
  if (writer_) writer_->flush();
}

bool FileLogger::isOpen() const { return writer_ != nullptr; }

}  // namespace tolvane
