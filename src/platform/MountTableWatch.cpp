/*
 * Runs a thread that reads the mount table, reports a change and then sleeps in poll until the
 * table changes or stop writes to the eventfd. The handlers are stored before the thread starts.
 */
#include "platform/MountTableWatch.h"

#include "util/SystemError.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tolvane::platform {

MountTableWatch::~MountTableWatch() { stop(); }

void MountTableWatch::start(Handlers handlers) {
  // A thread that ended on an error stays joinable, so stop must be called before the watch can
  // start again.
  if (thread_.joinable()) return;
  handlers_ = std::move(handlers);
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) throwErrno("mount table watch: eventfd");
  thread_ = std::thread([this] { run(); });
}

void MountTableWatch::stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
  // Closed only after the join, because run polls this descriptor.
  wake_.reset();
}

void MountTableWatch::run() {
  const auto fail = [this](Step step) {
    const std::error_code error = lastErrno();
    if (handlers_.failed) handlers_.failed(step, error);
  };
  UniqueFd table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!table) return fail(Step::openTable);
  char buffer[4096];
  for (;;) {
    // The table must be read to its end before POLLPRI waits for the next change.
    ::lseek(table.get(), 0, SEEK_SET);
    while (::read(table.get(), buffer, sizeof buffer) > 0) {
    }
    if (handlers_.changed) handlers_.changed();
    pollfd polls[2] = {{table.get(), POLLPRI, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(polls, 2, -1) < 0 && errno != EINTR) return fail(Step::poll);
    // The eventfd is not read, so a stop during a handler call is still seen here.
    if (polls[1].revents != 0) return;
  }
}

}  // namespace tolvane::platform
