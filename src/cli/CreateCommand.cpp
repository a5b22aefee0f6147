/*
 * Checks a create request, builds the volume and has the front end mount it. The size is settled
 * before the dependencies are made, and the path is resolved against the registered volumes before
 * a Volume exists. Refusals print a message and throw CommandExit, whereas a failure during
 * creation is read from the error reporter afterwards.
 */
#include "cli/CreateCommand.h"

#include "cli/CLIDependencies.h"
#include "cli/CommandSupport.h"
#include "cli/ExitStatus.h"
#include "cli/SizeParser.h"
#include "cli/Terminal.h"
#include "core/model/FileComparisonMethod.h"
#include "core/model/SizeLimits.h"
#include "core/model/VolumeRef.h"
#include "util/Uuid.h"

#include <limits>
#include <utility>

namespace tolvane::cli::CreateCommand {

// Works in long double, so a large byte count cannot overflow, and the cast drops the fraction.
// 8589934592 bytes give 6144; 10485760 bytes give 7.5, cut to 7 and then raised to 16.
std::int64_t maximumVolumeMegabytes(std::uint64_t physicalMemoryBytes) {
  const auto maximum = static_cast<std::int64_t>(static_cast<long double>(physicalMemoryBytes) * 0.75L / 1048576.0L);
  return maximum < 17 ? 16 : maximum;
}

void checkSizeBounds(const VolumeSize& size, std::uint64_t memoryBytes) {
  const std::int64_t maximum = maximumVolumeMegabytes(memoryBytes);
  // A GB size too large for 64 bits is above any maximum.
  const std::int64_t megabytes = size.unit == SizeUnit::GB && size.value > std::numeric_limits<std::int64_t>::max() / 1024
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : size.megabytes();
  // Both bounds are inclusive. As the maximum is never below 16, a size of exactly 16 MB passes on
  // any machine.
  if (megabytes < 16) {
    printError("size must be at least 16 MB");
    throw CommandExit(ExitStatus::failure);
  }
  if (megabytes > maximum) {
    printError("size must be at most " + std::to_string(maximum) + " MB (75% of physical RAM)");
    throw CommandExit(ExitStatus::failure);
  }
}

Volume makeVolume(const CreateOptions& options, const VolumeSize& size, const std::string& mountPath) {
  const CommonCreateOptions& common = options.common;
  VolumeOptions volumeOptions;
  volumeOptions.mountAtLaunch = common.mountAtLaunch;
  volumeOptions.syncEnabled = common.syncEnabled;
  volumeOptions.nobrowse = common.nobrowse;
  volumeOptions.fsEventsEnabled = common.fsevents;
  volumeOptions.periodicSyncEnabled = false;
  volumeOptions.periodicSyncIntervalMinutes = 15;
  // This default stays when the option is absent or its text converts to no method.
  volumeOptions.persistenceFileComparisonMethod = FileComparisonMethod::sizeAndModTime;
  if (options.fileComparisonMethod) {
    // The parser lets only the two raw values through.
    if (const auto method = fileComparisonMethodFromRawValue(*options.fileComparisonMethod)) {
      volumeOptions.persistenceFileComparisonMethod = *method;
    }
  }
  volumeOptions.useRemoteStorage = false;
  volumeOptions.remoteStorage.reset();
  // The id is random, so two calls with equal arguments give different volumes.
  return Volume(Uuid::random(), size, mountPath, common.name, volumeOptions);
}

async::Task<int> execute(CreateOptions options, ParsedCommand command) {
  // The size is checked first, before anything else happens; its parse errors reach the entry.
  const VolumeSize size = SizeParser::parse(options.common.size);
  checkSizeBounds(size, SizeLimits::physicalMemoryBytes());

  const CLIDependencies dependencies = CLIDependencies::make(command, false);
  const std::string& typed = options.common.path;
  const ResolvedRef resolved = VolumeRef::resolveRef(typed, dependencies.volumes);
  if (const Volume* registered = resolved.volume()) {
    printError("a volume is already registered for '" + typed + "' (" + registered->mountPath() + ")");
    throw CommandExit(ExitStatus::failure);
  }
  if (resolved.unknownRef() != nullptr) {
    printError("'" + typed + "' is a ram:// reference but no matching volume exists");
    throw CommandExit(ExitStatus::failure);
  }
  // `freePath()` is dereferenced without a test, which relies on the registered and unknown cases
  // having thrown above.
  const Volume volume = makeVolume(options, size, *resolved.freePath());
  leaveWorkingDirectory();
  dependencies.preparePrivileges(frontend::PrivilegedStep::mount, volume);

  // The label is moved into the closure, so the spinner holds no reference to a temporary string.
  Spinner spinner = startSpinner([label = progressLabel("Creating", volume.name())] { return label; });
  auto creating = dependencies.frontEnd->create(volume);
  co_await creating;
  // The spinner is stopped before the outcome is looked at, keeping its output apart from the
  // result lines.
  co_await stopSpinner(std::move(spinner));

  // The awaited call yields no status here, so the reporter decides between failure and success.
  if (dependencies.errorReporter->lastError()) {
    co_return dependencies.errorReporter->lastExitCode();
  }
  printLine("Created " + inQuotes(volume.name()) + " mounted at " + inQuotes(volume.mountPath()) + " (" +
            size.displayText() + ")");
  printLine("URL: " + volume.url());
  co_return ExitStatus::success;
}

}  // namespace tolvane::cli::CreateCommand
