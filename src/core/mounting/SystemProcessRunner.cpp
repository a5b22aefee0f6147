/*
 * Runs a child program to its end and gathers its two output streams and exit status into one
 * result. `run` hands `drainAndWait` a callback that reads one chunk per call through `readChunk`
 * and appends it to the buffer of the pipe it came from. A failed read is caught inside the
 * callback, remembered, and thrown only once the drain has returned.
 */
#include "core/mounting/SystemProcessRunner.h"

#include "core/mounting/ProcessRunnerError.h"
#include "util/SystemError.h"
#include "util/Utf8.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tolvane {
namespace {

constexpr std::size_t kChunkSize = 0x10000;

std::optional<std::string> readUpTo64K(int fd, ProcessOutputStream) {
  std::string chunk(kChunkSize, '\0');
  while (true) {
    // At the end of the stream `n` is 0 and the chunk shrinks to an empty string, which `run`
    // takes as the end; a read of 10 bytes returns just those 10.
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n >= 0) {
      chunk.resize(static_cast<std::size_t>(n));
      return chunk;
    }
    // A signal that interrupts the read before data arrives is no failure, so the loop reads
    // again.
    if (errno != EINTR) throwErrno("read");
  }
}

// Strict UTF-8, trimmed; the empty text for anything that is not UTF-8.
std::string decodedText(const std::string& bytes) {
  if (!isValidUtf8(bytes)) return {};
  return std::string(trimmingWhitespaceAndNewlines(bytes));
}

}  // namespace

SystemProcessRunner::SystemProcessRunner() : readChunk(readUpTo64K) {}

ProcessResult SystemProcessRunner::run(const ProcessRequest& request) {
  platform::ChildProcess child = platform::ChildProcess::spawn({.executable = request.executable,
                                                                .arguments = request.arguments,
                                                                .environment = request.environment,
                                                                .passedDescriptors = request.passedDescriptors});

  std::string buffers[2];
  std::optional<ProcessRunnerError> firstFailure;
  const auto status = child.drainAndWait([&](platform::OutputPipe pipe, int fd) {
    const auto stream = pipe == platform::OutputPipe::standardOutput ? ProcessOutputStream::stdout_
                                                                      : ProcessOutputStream::stderr_;
    try {
      const auto chunk = readChunk(fd, stream);
      if (!chunk || chunk->empty()) return platform::PipeRead::endOfStream;
      // The pipe's enum value is the index, so standard output must stay 0 and standard error 1 to
      // match the uses of `buffers` below.
      buffers[static_cast<int>(pipe)] += *chunk;
      return platform::PipeRead::data;
    } catch (const std::system_error& error) {
      // The first failure wins, even when the other pipe fails later. This handler must come
      // before the one for its base class `std::exception`, or the error code would be lost.
      if (!firstFailure) firstFailure.emplace(stream, error.code(), error.code().message());
    } catch (const std::exception& error) {
      if (!firstFailure) firstFailure.emplace(stream, std::error_code(), error.what());
    }
    // The other pipe is still drained and the child still reaped before the failure is reported.
    return platform::PipeRead::failed;
  });
  if (firstFailure) throw *firstFailure;

  ProcessResult result;
  result.exitCode = status.exitCode;
  result.terminationSignal = status.signal;
  result.stdout = decodedText(buffers[0]);
  result.stderr = decodedText(buffers[1]);
  // Moved only after both texts are decoded. Output that is not UTF-8 gives an empty text, yet its
  // bytes are kept here.
  result.stdoutData = std::move(buffers[0]);
  result.stderrData = std::move(buffers[1]);
  return result;
}

}  // namespace tolvane
