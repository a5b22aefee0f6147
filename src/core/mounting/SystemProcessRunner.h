#pragma once

#include "platform/ProcessRunner.h"

#include <functional>
#include <optional>
#include <string>

namespace tolvane {

// The real runner: posix_spawn, both pipes drained together as data arrives (a program that
// writes megabytes to both never stalls), the child always reaped, one result per call. There is
// no time-out: a child that never ends, or a grandchild that keeps the pipes open, keeps the call
// waiting; callers that need a limit bound the program through its own options.
class SystemProcessRunner final : public ProcessRunner {
 public:
  // Reads the next chunk from a readable pipe: bytes, or none (or empty) at the end of the
  // stream. Throws (std::system_error) when reading fails. Called on the calling thread.
  using ChunkReader = std::function<std::optional<std::string>(int fd, ProcessOutputStream stream)>;

  // Reads at most 65,536 bytes per call.
  SystemProcessRunner();
  explicit SystemProcessRunner(ChunkReader readChunk) : readChunk(std::move(readChunk)) {}

  ProcessResult run(const ProcessRequest& request) override;

  ChunkReader readChunk;
};

}  // namespace tolvane
