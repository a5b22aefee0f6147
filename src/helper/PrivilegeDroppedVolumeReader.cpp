/*
 * Reads a user's volumes by running the helper's own executable as a child and decoding what it
 * writes to standard output. The calling thread drains the child's pipes while a watchdog thread
 * enforces the time limit; they share a mutex, a condition variable and the finished flag. The
 * watchdog must be joined before the child and the locals it refers to go away. A failure is
 * logged and gives no list, which differs from an empty one.
 */
#include "helper/PrivilegeDroppedVolumeReader.h"

#include "helper/HelperLog.h"
#include "helper/HelperMode.h"
#include "helper/ReadChild.h"
#include "platform/ChildProcess.h"
#include "platform/Pidfd.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tolvane::helper {

std::optional<std::vector<Volume>> PrivilegeDroppedVolumeReader::readVolumes(const ConsoleUser& user) {
  if (!settings_.executable) {
    HelperLog::error("external-unmount-read: helper executable URL unavailable");
    return std::nullopt;
  }
  Environment environment = settings_.extraEnvironment;
  environment = ExternalUnmountReadRequest{user}.childEnvironment(std::move(environment));

  std::optional<platform::ChildProcess> child;
  try {
    child.emplace(platform::ChildProcess::spawn({.executable = *settings_.executable, .environment = environment}));
  } catch (const std::exception& error) {
    HelperLog::error(std::string("external-unmount-read: spawn failed: ") + error.what());
    return std::nullopt;
  }
  // Our own handle on the child for the watchdog: the child is not reaped yet, so this names it.
  platform::UniqueFd pidfd(platform::pidfdOpen(child->pid()));

  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  bool timedOut = false;
  std::stop_source kill;
  // Both deadlines count from the same start. With a timeout of 10 s and a grace of 2 s, the child
  // gets SIGTERM at 10 s and the drain is told to stop at 12 s.
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    const auto start = std::chrono::steady_clock::now();
    if (changed.wait_until(lock, start + settings_.timeout, [&] { return finished; })) return;
    timedOut = true;
    if (pidfd) platform::pidfdSendSignal(pidfd.get(), SIGTERM);
    if (changed.wait_until(lock, start + settings_.timeout + settings_.grace, [&] { return finished; })) return;
    kill.request_stop();
  });

  std::string output;
  std::string errors;
  bool tooLong = false;
  platform::ExitStatus status{-1, std::nullopt};
  try {
    status = child->drainAndWait(
        [&](platform::OutputPipe pipe, int fd) {
          char buffer[65536];
          const ssize_t n = ::read(fd, buffer, sizeof buffer);
          // Neither error ends the stream; reporting data with nothing appended keeps the drain
          // going.
          if (n < 0 && (errno == EINTR || errno == EAGAIN)) return platform::PipeRead::data;
          if (n <= 0) return n == 0 ? platform::PipeRead::endOfStream : platform::PipeRead::failed;
          std::string& sink = pipe == platform::OutputPipe::standardOutput ? output : errors;
          // The limit holds for each stream on its own and is tested before appending: with a
          // limit of 100 and 90 held, a read of 20 is refused whole.
          if (sink.size() + static_cast<std::size_t>(n) > settings_.maxOutputBytes) {
            tooLong = true;
            return platform::PipeRead::failed;
          }
          sink.append(buffer, static_cast<std::size_t>(n));
          return platform::PipeRead::data;
        },
        kill.get_token());
  } catch (const std::exception& error) {
    HelperLog::error(std::string("external-unmount-read: waiting for the child failed: ") + error.what());
  }
  {
    std::lock_guard lock(mutex);
    // Set under the mutex so that the watchdog cannot test the flag, miss the change and then
    // sleep through the notification.
    finished = true;
  }
  changed.notify_all();
  watchdog.join();
  // A child the drain gave up on is killed and reaped by the ChildProcess itself.
  child.reset();

  if (!errors.empty()) HelperLog::error("external-unmount-read: child wrote: " + errors);
  // A child that ran past the timeout is refused even if it finished within the grace period with
  // a complete list.
  if (timedOut) {
    HelperLog::error("external-unmount-read: child timed out");
    return std::nullopt;
  }
  if (status.exitCode == kChildDone && !tooLong) {
    if (auto volumes = decodeVolumeList(output)) return volumes;
  }
  HelperLog::error("external-unmount-read: child exited " + std::to_string(status.exitCode) +
                   " without a usable payload");
  return std::nullopt;
}

}  // namespace tolvane::helper
