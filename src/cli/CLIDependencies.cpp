#include "cli/CLIDependencies.h"

#include "async/Task.h"
#include "cli/BusyVolumePrompt.h"
#include "cli/CLIFileRevealer.h"
#include "cli/CLISyncScheduler.h"
#include "cli/CommandSession.h"
#include "cli/ExitStatus.h"
#include "cli/Terminal.h"
#include "core/persistence/AppSupportLocator.h"
#include "core/model/ClaimRole.h"
#include "core/mounting/HelperLivenessProbe.h"
#include "helper_protocol/LiveXPCTransport.h"
#include "platform/ProcessTerminator.h"
#include "core/mounting/SudoTmpfsVolumeBackend.h"
#include "core/mounting/SystemProcessRunner.h"
#include "core/mounting/TmpfsXPCVolumeBackend.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "core/mounting/VolumeUsageInspector.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/remote/RemoteCredentialStore.h"
#include "core/remote/RemoteProvisioner.h"
#include "core/rclone/StorageTarget.h"
#include "observability/Log.h"
#include "observability/Telemetry.h"
#include "usecases/UseCaseEnvironment.h"
#include "usecases/UseCaseFactory.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <utility>

namespace tolvane::cli {
namespace {

using namespace std::chrono_literals;

void logLoadFailure(const std::exception& error) {
  Log::shared()->error("Failed to load repository: " + describeError(error) + ". Starting with empty list.");
}

std::shared_ptr<VolumeRepository> defaultRepository() {
  try {
    return std::make_shared<SQLite3VolumeRepository>();
  } catch (const std::exception& error) {
    // Even locating the data directory can fail (no home); the command then sees no volumes.
    logLoadFailure(error);
    return nullptr;
  }
}

// "rclone.conf" in the data directory; none when the data directory cannot be located (the commands
// that need it fail on their own then).
std::filesystem::path rcloneConfigFile() {
  try {
    return RemoteProvisioner::defaultConfigFilePath();
  } catch (const std::exception& error) {
    Log::shared()->error("No rclone configuration file without a data directory: " + describeError(error));
    return {};
  }
}

std::shared_ptr<VolumeUnmountClaimStore> makeClaimStore() {
  try {
    return std::make_shared<VolumeUnmountClaimStore>(AppSupportLocator::rootDirectory(), ClaimRole::cli);
  } catch (const std::exception& error) {
    Log::shared()->error("No claim store without a data directory: " + describeError(error));
    return nullptr;
  }
}

std::shared_ptr<AutoVolumeBackend> makeBackend() {
  auto transport = std::make_shared<const LiveXPCTransport>(LiveXPCTransport::toHelper(30s));
  auto helperBackend = std::make_shared<TmpfsXPCVolumeBackend>(transport);
  PrivilegedCommandRunner sudoRunner(std::make_shared<SystemProcessRunner>(), ::geteuid() == 0,
                                     &PrivilegedCommandRunner::interactiveSudoValidate);
  return std::make_shared<AutoVolumeBackend>(HelperLivenessProbe::live(), std::move(helperBackend),
                                             std::move(sudoRunner));
}

std::shared_ptr<CLIBusyResolver> makeBusyResolver(bool force) {
  VolumeUsageInspector inspector(std::make_shared<SystemProcessRunner>(), static_cast<std::int32_t>(::getpid()));
  const ProcessTerminator terminator{100ms};
  auto signal = [terminator](const std::vector<std::int32_t>& pids, int number) {
    return terminator.terminate(pids, number);
  };
  return std::make_shared<CLIBusyResolver>(force, std::move(inspector), std::make_shared<const TerminalInput>(0),
                                           std::move(signal), 1000ms, [](std::string_view text) { printLine(text); },
                                           isStandardOutputTerminal());
}

}  // namespace

CLIDependencies CLIDependencies::make(const ParsedCommand& command, bool force) {
  beginCommandSession(command);

  CLIDependencies dependencies;
  dependencies.volumeRepository = defaultRepository();
  if (dependencies.volumeRepository) dependencies.volumes = loadVolumes(*dependencies.volumeRepository);

  RCloneRunner runner(RCloneRunner::defaultExecutable(), RCloneRunner::defaultIsPathPresent,
                      RCloneRunner::defaultLogDirectoryResolver());
  dependencies.rcloneRunner = runner;

  dependencies.store = std::make_shared<CLIVolumeStore>(dependencies.volumes, dependencies.volumeRepository);
  auto reporter = std::make_shared<CLIErrorReporter>();
  auto runtimeStore = std::make_shared<VolumeRuntimeStore>();
  dependencies.privileges = makeBackend();

  // The credential store is opened when a remote volume is saved or restored, not before.
  StorageTargetResolver resolver(
      [](const std::string& remoteName) { return RemoteCredentialStore::live().readAllCredentials(remoteName); },
      rcloneConfigFile());
  // The tool has no outside-unmount approval to bypass; a busy volume is detached by the backend.
  const UseCaseFactory::Collaborators collaborators =
      UseCaseFactory::makeCollaborators(std::move(runner), std::move(resolver), UnmountOrForceEject{});
  const UseCaseEnvironment environment{dependencies.store, dependencies.privileges, reporter, runtimeStore,
                                       std::make_shared<CLISyncScheduler>()};

  UseCaseFactory::Options options;
  options.telemetry = TelemetryService::shared();
  options.revealer = std::make_shared<CLIFileRevealer>();
  options.busyResolver = makeBusyResolver(force);
  options.claimStore = makeClaimStore();
  const UseCaseFactory::Bundle bundle =
      UseCaseFactory::build(environment, collaborators, options, async::currentExecutor());

  dependencies.useCases = CLIUseCases{reporter, runtimeStore, bundle.create, bundle.mount, bundle.unmount,
                                      bundle.delete_};
  return dependencies;
}

void CLIDependencies::preparePrivileges(const std::vector<PrivilegedCommand>& commands) const {
  const bool interactive = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
  try {
    privileges->prepare(interactive, commands);
  } catch (const std::exception& error) {
    printError(describeError(error));
    throw CommandExit(ExitStatus::privilegesUnavailable);
  }
}

std::vector<PrivilegedCommand> CLIDependencies::mountCommands(const Volume& volume) {
  return SudoTmpfsVolumeBackend::mountCommands(volume);
}

std::vector<PrivilegedCommand> CLIDependencies::unmountCommands(const Volume& volume) {
  return SudoTmpfsVolumeBackend::unmountCommands(volume);
}

int CLIDependencies::exitCode(const std::exception& error) { return cli::exitCode(error); }

std::vector<Volume> CLIDependencies::loadVolumes(VolumeRepository& repository) {
  try {
    return repository.load();
  } catch (const std::exception& error) {
    logLoadFailure(error);
    return {};
  }
}

std::vector<Volume> CLIDependencies::loadVolumes() {
  const auto repository = defaultRepository();
  return repository ? loadVolumes(*repository) : std::vector<Volume>{};
}

void CLIDependencies::persistVolume(VolumeRepository& repository, const Uuid& volumeId,
                                    const std::function<void(Volume&)>& change) {
  try {
    repository.updateVolumes([&](VolumeRepository::Volumes& volumes) { updateVolume(volumes, volumeId, change); });
  } catch (const std::exception& error) {
    printError("failed to persist repository: " + describeError(error));
    throw CommandExit(ExitStatus::failure);
  }
}

void CLIDependencies::updateVolume(std::vector<Volume>& volumes, const Uuid& volumeId,
                                   const std::function<void(Volume&)>& change) {
  const auto found = std::find_if(volumes.begin(), volumes.end(), [&](const Volume& v) { return v.id() == volumeId; });
  if (found != volumes.end()) change(*found);
}

}  // namespace tolvane::cli
