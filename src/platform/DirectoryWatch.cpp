#include "platform/DirectoryWatch.h"

#include "util/SystemError.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace tolvane::platform {
namespace {

// The folder's own end: after either the watch is dropped and must be placed again.
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;
// While the folder is missing, how often placing the watch is tried again.
constexpr int kReplaceRetryMilliseconds = 1000;


}  // namespace

DirectoryWatch::StartError::StartError(Step step, std::error_code error)
    : std::system_error(error, step == Step::create ? "directory watch: inotify_init1" : "directory watch: inotify_add_watch"),
      step_(step) {}

DirectoryWatch::~DirectoryWatch() { stop(); }

void DirectoryWatch::start(std::filesystem::path folder, std::uint32_t mask, Handlers handlers) {
  stop();
  folder_ = std::move(folder);
  mask_ = mask | kSelfEvents;
  inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify_) throw StartError(Step::create, lastErrno());
  if (!place()) {
    const std::error_code error = lastErrno();
    inotify_.reset();
    throw StartError(Step::watch, error);
  }
  // Without the wake-up the thread could never be stopped; that counts as failing to create.
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) {
    const std::error_code error = lastErrno();
    inotify_.reset();
    throw StartError(Step::create, error);
  }
  handlers_ = std::move(handlers);
  thread_ = std::thread([this] { run(); });
}

void DirectoryWatch::stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
  wake_.reset();
  inotify_.reset();
  watchDescriptor_ = -1;
}

bool DirectoryWatch::place() {
  // IN_ONLYDIR: a file that took the folder's place is not watched; IN_DONT_FOLLOW: nor a link.
  const int descriptor = ::inotify_add_watch(inotify_.get(), folder_.c_str(), mask_ | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (descriptor < 0) return false;
  watchDescriptor_ = descriptor;
  return true;
}

void DirectoryWatch::run() {
  const auto deliver = [this](std::vector<Event> events) {
    if (!events.empty() && handlers_.events) handlers_.events(std::move(events));
  };
  const auto replace = [&] {
    // Whatever happened while no watch was in place is unknown: the reader must look again.
    if (place()) deliver({Event{.name = {}, .mask = IN_Q_OVERFLOW}});
  };
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    pollfd polls[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    const int timeout = watchDescriptor_ < 0 ? kReplaceRetryMilliseconds : -1;
    const int ready = ::poll(polls, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      if (handlers_.failed) handlers_.failed(lastErrno());
      return;
    }
    if (polls[1].revents != 0) return;
    if (polls[0].revents == 0) {
      if (watchDescriptor_ < 0) replace();
      continue;
    }
    const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (handlers_.failed) handlers_.failed(lastErrno());
      return;
    }
    std::vector<Event> events;
    bool lost = false;
    for (std::size_t offset = 0; offset + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
      inotify_event header;
      std::memcpy(&header, buffer + offset, sizeof header);
      const char* nameStart = buffer + offset + sizeof header;
      offset += sizeof header + header.len;
      const bool ours = header.wd == watchDescriptor_ && watchDescriptor_ >= 0;
      if ((header.mask & IN_IGNORED) != 0) {
        // The kernel dropped the watch (folder removed, or the watch taken off after a move).
        if (ours) {
          watchDescriptor_ = -1;
          lost = true;
        }
        continue;
      }
      if (ours && (header.mask & IN_MOVE_SELF) != 0) {
        // The watch follows the moved folder; ours is the path. Its IN_IGNORED follows.
        ::inotify_rm_watch(inotify_.get(), watchDescriptor_);
        watchDescriptor_ = -1;
        lost = true;
      }
      if (ours && (header.mask & IN_DELETE_SELF) != 0) {
        watchDescriptor_ = -1;
        lost = true;
      }
      events.push_back(Event{.name = header.len > 0 ? std::string(nameStart, ::strnlen(nameStart, header.len)) : std::string(),
                             .mask = header.mask});
    }
    deliver(std::move(events));
    if (lost && watchDescriptor_ < 0) replace();
  }
}

}  // namespace tolvane::platform
