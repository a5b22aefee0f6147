/*
 * Carries a signal from its handler to the event loop through a pipe. The constructor readies the
 * pipe, gWriteFd and the notifier before it installs the handlers, and the destructor restores the
 * old handlers before it resets gWriteFd, so forwardSignal is not installed without a descriptor
 * to write to. drain then emits received once for each byte.
 */
#include "app/system/TerminationSignals.h"

#include "observability/Log.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tolvane::app {

namespace {

struct TerminationSignalsLog : LoggerInjectable<TerminationSignalsLog> {
  static constexpr std::string_view kLogTag = "TerminationSignals";
  using LoggerInjectable<TerminationSignalsLog>::log;
};

// The position here is also the slot in previous_, so a signal added to this list needs a longer
// previous_ too.
constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

// Written by the handler only; a sig_atomic_t-sized int read once per delivery.
volatile std::sig_atomic_t gWriteFd = -1;

extern "C" void forwardSignal(int signalNumber) {
  // write may change errno, and the handler can interrupt code that is just about to read it.
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // A full pipe drops the byte: a signal of that kind is waiting to be read anyway.
  [[maybe_unused]] const ssize_t written = ::write(gWriteFd, &byte, 1);
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  if (gWriteFd != -1) throw std::logic_error("TerminationSignals: one instance at a time");
  int fds[2];
  // Non-blocking at both ends: the handler must not hang on a full pipe, and drain leaves its loop
  // when read fails on an empty one.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe for termination signals");
  }
  readEnd_.reset(fds[0]);
  writeEnd_.reset(fds[1]);
  gWriteFd = writeEnd_.get();

  notifier_ = new QSocketNotifier(readEnd_.get(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);

  struct sigaction action = {};
  action.sa_handler = forwardSignal;
  sigemptyset(&action.sa_mask);
  // Lets many system calls interrupted by these signals resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (std::size_t index = 0; index < kSignals.size(); ++index) {
    ::sigaction(kSignals[index], &action, &previous_[index]);
  }
}

TerminationSignals::~TerminationSignals() {
  for (std::size_t index = 0; index < kSignals.size(); ++index)
    ::sigaction(kSignals[index], &previous_[index], nullptr);
  gWriteFd = -1;
}

void TerminationSignals::drain() {
  unsigned char buffer[16];
  for (;;) {
    const ssize_t count = ::read(readEnd_.get(), buffer, sizeof buffer);
    if (count <= 0) break;
    for (ssize_t index = 0; index < count; ++index) {
      const int signalNumber = buffer[index];
      TerminationSignalsLog::log()->info("Received signal " + std::to_string(signalNumber));
      Q_EMIT received(signalNumber);
    }
  }
}

}  // namespace tolvane::app
