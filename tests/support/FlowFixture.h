/*
 * Joins the use cases for creating, mounting, unmounting and deleting volumes to test doubles
 * around a fresh temporary folder. The backend double's callbacks record mount paths in a shared
 * table, and the mount tests handed to the use cases read that same table, so a mount made through
 * one use case is seen by the next. The content workflows are scripted: they note their steps and
 * throw where a test asks. Workflow failures and the full flag are read when a use case runs,
 * while the locator is copied when the use case is made and so has to be set before.
 */
#pragma once

#include "async/ManualExecutor.h"
#include "core/errors/SyncError.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "core/sync/PendingSyncs.h"
#include "observability/TolvaneError.h"
#include "usecases/UseCaseFactory.h"
#include "support/doubles/FakeSyncScheduler.h"
#include "support/doubles/FakeVolumeBackend.h"
#include "support/doubles/FakeVolumeStore.h"
#include "support/doubles/RecordingErrorReporter.h"
#include "support/doubles/RecordingLifecycleReporter.h"
#include "support/doubles/RecordingPorts.h"
#include "support/doubles/RecordingRuntimeStore.h"
#include "support/doubles/RecordingSelfBypass.h"
#include "support/doubles/RecordingTelemetry.h"
#include "support/doubles/ScriptedBusyResolver.h"
#include "support/doubles/VirtualTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace tolvane::test {

// "Type.case" of a reported error of ours, "?" for any other.
inline std::string caseOf(const std::exception_ptr& error) {
  // Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null,
  // since rethrowing a null one is undefined.
  try {
    std::rethrow_exception(error);
  } catch (const TolvaneError& failure) {
    return std::string(failure.typeName()) + "." + std::string(failure.caseName());
  } catch (...) {
    // Catches exceptions of other types too, so a test comparing labels sees a mismatch rather
    // than a stray exception.
    return "?";
  }
}

// Which mount paths are "mounted": the fake backend's create and remount add, unmount removes.
class MountTable {
 public:
  // A path is held once however often it is added: after two adds, one remove makes it unmounted.
  // Stacked mounts are not modelled.
  void add(const std::string& path) {
    std::lock_guard guard(mutex_);
    mounted_.insert(path);
  }
  // Removing a path that is not in the table does nothing.
  void remove(const std::string& path) {
    std::lock_guard guard(mutex_);
    mounted_.erase(path);
  }
  bool contains(const std::string& path) const {
    std::lock_guard guard(mutex_);
    return mounted_.contains(path);
  }

 private:
  // Mutable so that the const lookup can lock it.
  mutable std::mutex mutex_;
  std::set<std::string> mounted_;
};

// A restore or save workflow that does what it is told, in the workflow's order.
struct ScriptedWorkflows {
  // Thrown before the remount action (the folder import).
  std::exception_ptr importFailure;
  // Thrown after the remount action (the fill).
  std::exception_ptr fillFailure;
  // The workflow calls the unmount action when the fill fails (the real one does).
  bool unmountsAfterFillFailure = true;
  // Save: thrown before the unmount (the upload), or after it (the copy back).
  std::exception_ptr uploadFailure;
  std::exception_ptr copyBackFailure;
  // Delete of a volume that is not mounted.
  std::exception_ptr restoreFolderFailure;
  // Completing a fill that was cut off (a volume found mounted with its fill pending).
  std::exception_ptr completeFillFailure;

  // Guards only the list of calls. The failures and the flag above are read without it, so set
  // them before a workflow can be running on another thread.
  std::mutex mutex;
  std::vector<std::string> calls;

  void note(std::string call) {
    std::lock_guard guard(mutex);
    calls.push_back(std::move(call));
  }
  // Hands out a copy, so the caller can compare it without the lock while a workflow goes on
  // noting steps.
  std::vector<std::string> recorded() {
    std::lock_guard guard(mutex);
    return calls;
  }

  // The returned functions keep a pointer to this object, which must outlive them and stay where
  // it is. They look at the failures when they run, so a failure set after a use case was made
  // still takes effect. Repeated calls give separate functions that note into the same list.
  ContentWorkflows functions() {
    ContentWorkflows workflows;
    // With only the fill failure set, the recorded calls are "import", "fill"; the volume is
    // remounted between the two and, unless the flag is off, unmounted again before the failure is
    // thrown. With the import failure set, only "import" is recorded and nothing is mounted.
    workflows.restore = [this](const Volume& volume, const ContentWorkflows::VolumeAction& remount,
                               const ContentWorkflows::VolumeAction& unmount,
                               const std::function<void()>& onPass, std::stop_token, const RCloneProgressSink&) {
      note("import");
      if (importFailure) std::rethrow_exception(importFailure);
      remount(volume);
      // The callback may be empty, and calling an empty std::function would throw.
      if (onPass) onPass();
      note("fill");
      if (!fillFailure) return;
      if (unmountsAfterFillFailure) {
        // A failing unmount is swallowed, so the caller gets the fill failure that started it.
        try {
          unmount(volume);
        } catch (...) {
        }
      }
      std::rethrow_exception(fillFailure);
    };
    // An upload failure leaves the volume mounted, because the unmount has not been called yet. An
    // exception from the unmount itself goes straight to the caller, and "copy back" is then not
    // noted.
    workflows.save = [this](const Volume& volume, const ContentWorkflows::VolumeAction& unmount,
                            const std::function<void()>& onPass, std::stop_token, const RCloneProgressSink&) {
      note("upload");
      if (uploadFailure) std::rethrow_exception(uploadFailure);
      unmount(volume);
      if (onPass) onPass();
      note("copy back");
      if (copyBackFailure) std::rethrow_exception(copyBackFailure);
    };
    workflows.restoreFolderIfBehind = [this](const Volume& volume, std::stop_token, const RCloneProgressSink&) {
      note("restore folder");
      if (restoreFolderFailure) std::rethrow_exception(restoreFolderFailure);
      // The restore is reported before the fill on the same PendingSyncs. A scripted failure above
      // leaves both unreported.
      const PendingSyncs pending(volume, {});
      pending.restoreSucceeded();
      pending.fillCompleted();
    };
    workflows.completeFill = [this](const Volume& volume, std::stop_token, const RCloneProgressSink&) {
      note("complete fill");
      if (completeFillFailure) std::rethrow_exception(completeFillFailure);
      PendingSyncs(volume, {}).fillCompleted();
    };
    return workflows;
  }
};

// Everything a flow test needs, with a fresh data directory.
class Flow {
 public:
  Flow() {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/tolvane-flows-XXXXXX";
    root = ::mkdtemp(pattern);
    dataDir = root / "data";
    std::filesystem::create_directories(dataDir);
    ::setenv("TOLVANE_APP_SUPPORT_DIR", dataDir.c_str(), 1);
    // The table changes only through these callbacks, registered() and direct calls by a test.
    // They capture this object, which is one reason it cannot be copied.
    backend->onCreate = [this](const Volume& v) { table->add(v.mountPath()); };
    backend->onRemount = [this](const Volume& v) { table->add(v.mountPath()); };
    backend->onUnmount = [this](const Volume& v) { table->remove(v.mountPath()); };
    // Made here and not in a member initializer, because it needs the data directory's path.
    claims = std::make_shared<VolumeUnmountClaimStore>(dataDir.string(), ClaimRole::cli);
  }
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;
  ~Flow() {
    // Comes first, so work still queued runs while the folder, the environment variable and the
    // members exist.
    executor.runUntilIdle();
    ::unsetenv("TOLVANE_APP_SUPPORT_DIR");
    // The error_code overload does not throw on a failed removal; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  // Passes the shared doubles themselves, so use cases made by separate calls work on one store
  // and one runtime state.
  UseCaseEnvironment environment() {
    return UseCaseEnvironment{
        .store = store, .volumeBackend = backend, .errorReporter = reporter, .runtimeStore = runtime,
        .scheduler = scheduler};
  }

  // Any mount: one of the fake backend's, or another file system mounted there.
  UseCaseSupport::MountPointTest mountPointTest() {
    // Captures the two tables by shared pointer and not this object. A path only in the foreign
    // table passes here but fails volumeMountRootTest(), which lets a test tell the two cases
    // apart.
    return [table = table, foreign = foreignMounts](const std::string& path) {
      return table->contains(path) || foreign->contains(path);
    };
  }
  // Only the fake backend's mounts, the volumes of ours.
  UseCaseSupport::VolumeMountRootTest volumeMountRootTest() {
    return [table = table](const std::string& path) { return table->contains(path); };
  }

  MountPathValidator validator() {
    return MountPathValidator(std::make_shared<FileSystemReal>(), mountPointTest(), volumeMountRootTest(),
                              [](const std::string&) { return false; });
  }

  UseCaseSupport::VolumeFullTest fullTest() {
    // Read at every call, so a test can fill the volume after the use case was made.
    return [this](const Volume&) { return volumeFull.load(); };
  }

  CreateVolumeUseCase createUseCase() {
    // The access probe does nothing, so creation cannot fail at that step.
    return CreateVolumeUseCase({.env = environment(),
                                .restore = workflows.functions().restore,
                                .latestContentStateFileStore = {},
                                .validator = validator(),
                                .volumeFull = fullTest(),
                                .probeAccess = [](const std::string&) {},
                                .lifecycle = lifecycle,
                                .telemetry = telemetry,
                                .selection = selection,
                                .isVolumeMountRoot = volumeMountRootTest(),
                                .isMountPoint = mountPointTest()});
  }
  MountVolumeUseCase mountUseCase() {
    return MountVolumeUseCase({.env = environment(),
                               .restore = workflows.functions().restore,
                               .latestContentStateFileStore = {},
                               .validator = validator(),
                               .volumeFull = fullTest(),
                               .lifecycle = lifecycle,
                               .claimStore = claims,
                               .isMountPoint = mountPointTest(),
                               .isVolumeMountRoot = volumeMountRootTest(),
                               .completeFill = workflows.functions().completeFill,
                               .locate = locate});
  }
  UnmountVolumeUseCase unmountUseCase() {
    return UnmountVolumeUseCase({.env = environment(),
                                 .save = workflows.functions().save,
                                 .restoreFolder = workflows.functions().restoreFolderIfBehind,
                                 .ejecting = UnmountOrForceEject{},
                                 .busyResolver = busy,
                                 .claimStore = claims,
                                 .isMountPoint = mountPointTest(),
                                 .locate = locate});
  }
  DeleteVolumeUseCase deleteUseCase() {
    return DeleteVolumeUseCase({.env = environment(),
                                .save = workflows.functions().save,
                                .restoreFolderIfBehind = workflows.functions().restoreFolderIfBehind,
                                .ejecting = UnmountOrForceEject{},
                                .revealer = revealer,
                                .lifecycle = lifecycle,
                                .selfBypass = bypass,
                                .isMountPoint = mountPointTest(),
                                .selection = selection,
                                .claimStore = claims,
                                .locate = locate});
  }

  // A registered volume whose folder exists.
  Volume registered(const std::string& name, bool mounted, bool syncEnabled = true) {
    const auto folder = root / name;
    std::filesystem::create_directories(folder);
    // The id is random, so registering one name twice gives two volumes on the same folder.
    Volume volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, folder.string());
    // Set before the volume is added, so the store receives it with this option.
    volume.options.syncEnabled = syncEnabled;
    store->add(volume);
    // Sets the table and the runtime state together without the backend, so the two agree and no
    // backend call is made for it.
    if (mounted) {
      table->add(volume.mountPath());
      runtime->update(volume.id(), [](VolumeRuntime& r) { r.mountState = MountState::mounted(); });
    }
    return volume;
  }

  std::optional<Volume> stored(const Uuid& id) { return store->volume(id); }

  // Throws when there is no report at that index, no "name" entry, or a value that is not a
  // string, which fails the test at once.
  std::string label(std::size_t index) const {
    const auto& context = reporter->reports.at(index).context;
    return std::get<std::string>(context.value.at("name"));
  }

  async::ManualExecutor executor;
  std::filesystem::path root;
  std::filesystem::path dataDir;
  std::shared_ptr<MountTable> table = std::make_shared<MountTable>();
  // Other file systems mounted at a path: mount points, but no volumes of ours.
  std::shared_ptr<MountTable> foreignMounts = std::make_shared<MountTable>();
  std::shared_ptr<FakeVolumeStore> store = std::make_shared<FakeVolumeStore>();
  std::shared_ptr<FakeVolumeBackend> backend = std::make_shared<FakeVolumeBackend>();
  std::shared_ptr<RecordingErrorReporter> reporter = std::make_shared<RecordingErrorReporter>();
  std::shared_ptr<RecordingRuntimeStore> runtime = std::make_shared<RecordingRuntimeStore>();
  std::shared_ptr<FakeSyncScheduler> scheduler = std::make_shared<FakeSyncScheduler>();
  std::shared_ptr<RecordingLifecycleReporter> lifecycle = std::make_shared<RecordingLifecycleReporter>();
  std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
  std::shared_ptr<RecordingSelectionStore> selection = std::make_shared<RecordingSelectionStore>();
  std::shared_ptr<RecordingFileRevealer> revealer = std::make_shared<RecordingFileRevealer>();
  std::shared_ptr<RecordingSelfBypass> bypass = std::make_shared<RecordingSelfBypass>();
  std::shared_ptr<ScriptedBusyResolver> busy = std::make_shared<ScriptedBusyResolver>();
  std::shared_ptr<VolumeUnmountClaimStore> claims;
  // Use cases hold functions pointing into this member, so they must not run after the fixture is
  // gone.
  ScriptedWorkflows workflows;
  // Atomic, so a test can switch it while a use case reads it on another thread.
  std::atomic<bool> volumeFull{false};
  // Where the mount, unmount and delete use cases made after it is set find a volume (root's way);
  // none: the mount point test on the path.
  UseCaseSupport::VolumeLocator locate{};
};

}  // namespace tolvane::test
