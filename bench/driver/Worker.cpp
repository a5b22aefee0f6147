/*
 * Carries out one save, mount or unmount of a single volume and prints what the process cost.
 * runWorker checks the arguments and probes rclone, then hands a save straight to the workflows,
 * while mount and unmount go through use cases built over an in-memory store and a scheduler that
 * does nothing. The figures reach standard output only after a success. The exit code is 0 for
 * success, 1 for a failed operation and 2 for an unusable request.
 */
#include "Worker.h"

#include "async/LoopExecutor.h"
#include "async/RunTask.h"
#include "core/persistence/AppSupportLocator.h"
#include "core/mounting/PrivilegedCommandRunner.h"
#include "core/mounting/SudoTmpfsVolumeBackend.h"
#include "core/mounting/SystemProcessRunner.h"
#include "usecases/VolumeRuntimeStore.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "observability/Telemetry.h"
#include "usecases/UseCaseFactory.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>

namespace tolvane::bench {
namespace {

// The tool's store keeps the list in the repository; here one volume in memory is all it needs.
class MemoryVolumeStore final : public VolumeStoring {
 public:
  explicit MemoryVolumeStore(std::vector<Volume> volumes) : volumes_(std::move(volumes)) {}
  std::vector<Volume> volumes() const override { return volumes_; }
  void add(Volume volume) override { volumes_.push_back(std::move(volume)); }
  void remove(const Uuid& volumeId) override {
    std::erase_if(volumes_, [&](const Volume& v) { return v.id() == volumeId; });
  }
  // The change works on the stored element in place, so it must not add or remove volumes in this
  // store meanwhile. An unknown id is ignored without an error.
  void update(const Uuid& volumeId, const std::function<void(Volume&)>& change) override {
    const auto it = std::find_if(volumes_.begin(), volumes_.end(), [&](const Volume& v) { return v.id() == volumeId; });
    if (it != volumes_.end()) change(*it);
  }
  void save() override {}

 private:
  std::vector<Volume> volumes_;
};

// The tool schedules nothing either.
class NoScheduler final : public SyncScheduling {
 public:
  // Each of these coroutines finishes without doing anything, so a use case that awaits one simply
  // goes on.
  async::Task<void> schedule(Volume, std::shared_ptr<VolumeStoring>) override { co_return; }
  async::Task<void> unschedule(Uuid) override { co_return; }
  async::Task<void> cancel(Uuid) override { co_return; }
  async::Task<void> awaitRunningSync(Uuid) override { co_return; }
};

// A failure makes the run count as failed; its text goes to standard error.
class FailureRecorder final : public ErrorReporting {
 public:
  void report(std::exception_ptr error, const ErrorContext&, const std::optional<Volume>&, const OptionalProperties&,
              const OptionalAttachment&, bool) override {
    // Set before the text is printed and never cleared, so one report is enough to fail the run,
    // even when the use case itself returns success.
    failed = true;
    try {
      // Rethrowing is how the text is reached, as an exception_ptr gives no access to what it
      // holds; the pointer must not be null.
      std::rethrow_exception(error);
    } catch (const std::exception& failure) {
      std::cerr << "reported: " << failure.what() << "\n";
    } catch (...) {
      std::cerr << "reported: an unknown error\n";
    }
  }
  bool failed = false;
};

// Thrown by the save run's unmount action: the periodic save ends where an unmount would begin.
struct StopBeforeUnmount {};

RCloneRunner liveRunner() {
  return RCloneRunner(RCloneRunner::defaultExecutable(), RCloneRunner::defaultIsPathPresent,
                      RCloneRunner::defaultLogDirectoryResolver());
}

// The lookup answers every string with an empty map, so no settings come from there.
StorageTargetResolver localResolver() {
  return StorageTargetResolver([](const std::string&) { return std::map<std::string, std::string>{}; },
                               std::filesystem::path(AppSupportLocator::rootDirectory()) / "rclone.conf");
}

// The one-time cost of a process that runs rclone: the version probe (kept per process).
double probeRclone() {
  const auto started = std::chrono::steady_clock::now();
  // The timing includes finding the executable; when none is found the probe is skipped and only
  // that search is counted.
  if (const auto executable = RCloneRunner::defaultExecutable()) (void)RCloneCapabilities::probe(*executable);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The peak resident memory of this program image (kB). getrusage's figure would do for a process
// that was forked, but a spawned process starts with its parent's peak carried over the exec.
long ownPeakKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // rfind from position 0 tests for a prefix. The label is 6 characters long, and atol skips the
    // blanks after it and stops at the unit: "VmHWM:   5120 kB" gives 5120.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

void printFigures(double probeSeconds) {
  // Covers only children that have ended and been waited for, and ru_maxrss is the peak of the
  // largest one, not a sum.
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  std::cout << probeSeconds << " " << ownPeakKb() << " " << children.ru_maxrss << std::endl;
}

// The unmount action throws to end the workflow at that point, and catching the marker is the only
// successful way out. StopBeforeUnmount does not derive from std::exception, so a handler for that
// type lets it pass. Should the workflow return normally, the logic_error below makes runWorker
// return 1.
void save(const Volume& volume) {
  const auto collaborators = UseCaseFactory::makeCollaborators(liveRunner(), localResolver(), UnmountOrForceEject{});
  std::atomic<int> ticks = 0;
  const RCloneProgressSink progress{[&ticks](const RCloneSyncStats&) { ++ticks; }};
  try {
    collaborators.workflows.save(volume, [](const Volume&) { throw StopBeforeUnmount{}; }, {}, {}, progress);
  } catch (const StopBeforeUnmount&) {
    return;
  }
  throw std::logic_error("the save went on without unmounting");
}

bool runUseCase(const std::string& op, const Volume& volume) {
  // Declared first and therefore destroyed last, after the bundle that was built on it.
  async::LoopExecutor executor;
  auto store = std::make_shared<MemoryVolumeStore>(std::vector<Volume>{volume});
  auto runtime = std::make_shared<VolumeRuntimeStore>();
  auto reporter = std::make_shared<FailureRecorder>();
  auto backend = std::make_shared<SudoTmpfsVolumeBackend>(
      PrivilegedCommandRunner(std::make_shared<SystemProcessRunner>(), true, [] { return false; }));
  const UseCaseEnvironment environment{store, backend, reporter, runtime, std::make_shared<NoScheduler>()};
  UseCaseFactory::Options options;
  options.telemetry = TelemetryService::shared();
  options.claimStore = std::make_shared<VolumeUnmountClaimStore>(AppSupportLocator::rootDirectory(), ClaimRole::cli);
  const auto collaborators = UseCaseFactory::makeCollaborators(liveRunner(), localResolver(), UnmountOrForceEject{});
  const auto bundle = UseCaseFactory::build(environment, collaborators, options, executor);

  if (op == "mount") {
    const bool mounted = async::runTask(executor, [&] { return bundle.mount->mount(volume, false); });
    return mounted && !reporter->failed;
  }
  const auto outcome = async::runTask(executor, [&] { return bundle.unmount->unmount(volume, false); });
  // Only the saved outcome passes; any other one fails the run even if no error was reported.
  if (outcome.kind != UnmountVolumeOutcome::Case::saved) {
    std::cerr << "unmount ended " << caseName(outcome.kind) << "\n";
    return false;
  }
  return !reporter->failed;
}

}  // namespace

int runWorker(const std::vector<std::string>& arguments) {
  if (arguments.size() != 4) {
    std::cerr << "usage: tolvane_bench worker save|mount|unmount <id> <mount path> <size MB>\n";
    return 2;
  }
  const std::string& op = arguments[0];
  const auto id = Uuid::parse(arguments[1]);
  if (!id) {
    std::cerr << "not a volume id: " << arguments[1] << "\n";
    return 2;
  }
  const Volume volume(*id, VolumeSize{std::stoll(arguments[3]), SizeUnit::MB}, arguments[2]);
  double probeSeconds = 0;
  try {
    // Runs ahead of the operation, so the operation finds the version already probed and that cost
    // shows up as a figure of its own.
    probeSeconds = probeRclone();
    if (op == "save") {
      save(volume);
    } else if (op == "mount" || op == "unmount") {
      // Leaves before printFigures, so a failed run writes no figures that could be taken for a
      // measurement.
      if (!runUseCase(op, volume)) return 1;
    } else {
      std::cerr << "unknown operation " << op << "\n";
      return 2;
    }
  } catch (const std::exception& error) {
    std::cerr << op << " failed: " << error.what() << "\n";
    return 1;
  }
  printFigures(probeSeconds);
  return 0;
}

}  // namespace tolvane::bench
