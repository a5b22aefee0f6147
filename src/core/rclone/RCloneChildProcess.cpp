/*
 * Translates a Spec into a platform spawn request and starts the child from it. The whole mapping
 * sits in request, which starts no process itself; spawn only hands its result on.
 */
#include "core/rclone/RCloneChildProcess.h"

namespace tolvane {

platform::SpawnRequest RCloneChildProcess::request(const Spec& spec) {
  const auto stream = [](bool piped) { return piped ? platform::StreamMode::pipe : platform::StreamMode::nullDevice; };
  platform::SpawnRequest request{.executable = spec.executable.string(),
                                 .arguments = spec.arguments,
                                 .environment = platform::ChildEnvironment::whole(spec.environment),
                                 .standardInput = platform::StreamMode::nullDevice,
                                 .standardOutput = stream(spec.pipeStdout),
                                 .standardError = stream(spec.pipeStderr),
                                 .grouping = platform::ProcessGrouping::ownGroup};
  // The request comes with a working directory already set; emptying it leaves the child in the
  // caller's directory, without which relative locations would not resolve.
  if (spec.keepWorkingDirectory) request.workingDirectory.reset();
  request.workingDirectoryDescriptor = spec.workingDirectoryDescriptor;
  return request;
}

platform::ChildProcess RCloneChildProcess::spawn(const Spec& spec) {
  return platform::ChildProcess::spawn(request(spec));
}

}  // namespace tolvane
