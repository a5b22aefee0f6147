#pragma once

#include "cli/CLIErrorReporter.h"
#include "cli/CLIVolumeStore.h"
#include "cli/CommandLine.h"
#include "frontend/FrontEnd.h"
#include "frontend/Persistence.h"
#include "usecases/VolumeRuntimeStore.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane::cli {

// What one command of the tool works with, built once per command after its own argument checks:
// the tool's ports (volume store, error reporter, no-op scheduler, file revealer, busy-volume
// prompt) handed to the front-end wiring, on the helper-or-sudo route with claims of the role
// "cli". The runtime store is in memory and empty at start; nothing here outlives the process.
struct CLIDependencies {
  // None when the data directory could not even be located.
  std::shared_ptr<frontend::VolumeRepository> volumeRepository;
  // The list loaded at start (empty when loading failed). It does not follow the use cases' changes;
  // `store` does.
  std::vector<Volume> volumes;
  std::shared_ptr<CLIVolumeStore> store;
  // What the use cases reported; the command reads it afterwards to learn whether they failed.
  std::shared_ptr<CLIErrorReporter> errorReporter;
  // The volumes' runtime as the use cases keep it (empty at start).
  std::shared_ptr<VolumeRuntimeStore> runtimeStore;
  // The front end the command's operations (create, mount, unmount, delete) run through.
  std::shared_ptr<const frontend::FrontEnd> frontEnd;

  // Installs the log sinks and telemetry (`beginCommandSession`), loads the repository and wires the
  // use cases. `force`: the unmount command's --force, handed to the busy-volume prompt. Call
  // inside a task on the main executor; the use cases run on that executor.
  [[nodiscard]] static CLIDependencies make(const ParsedCommand& command, bool force);

  // Makes sure the privileged route will not stop half-way for a password, before the command
  // changes anything: on the sudo route sudo is asked whether it runs the exact commands `step`
  // runs for `volume` (mount: create, mount; unmount: unmount, delete) without a password; a
  // password is asked for on the terminal only when standard input and standard error both are
  // terminals. A refusal prints "tolvane: <description>" and ends the command with 9.
  void preparePrivileges(frontend::PrivilegedStep step, const Volume& volume) const;

  // The exit status for an error a use case reported.
  [[nodiscard]] static int exitCode(const std::exception& error);

  // The repository's list; on failure the error log line "Failed to load repository: <description>.
  // Starting with empty list." and the empty list.
  [[nodiscard]] static std::vector<Volume> loadVolumes(frontend::VolumeRepository& repository);
  // The same for the repository at its default place (none at all when it cannot be located).
  [[nodiscard]] static std::vector<Volume> loadVolumes();

  // Applies `change` to the stored volume with `volumeId` in one read-modify-write of the
  // repository. A failure prints "tolvane: failed to persist repository: <description>" and ends
  // the command with 1.
  static void persistVolume(frontend::VolumeRepository& repository, const Uuid& volumeId,
                            const std::function<void(Volume&)>& change);
  // Applies `change` to the first volume with `volumeId`; nothing when none has it.
  static void updateVolume(std::vector<Volume>& volumes, const Uuid& volumeId,
                           const std::function<void(Volume&)>& change);
};

}  // namespace tolvane::cli
