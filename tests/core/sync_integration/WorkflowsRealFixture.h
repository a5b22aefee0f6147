/*
 * Runs the save and mount workflows against the installed rclone, with temp directories as folder,
 * snapshot and remote. SetUp lays out the paths and a wrapper script that stands in for rclone;
 * the factories build a new workflow per call around that wrapper, and the mount and unmount
 * actions go through one shared mounts_. Tests then check what a run left through verbs(),
 * markers() and the trees on disk. The workflows look up container_ through callbacks, so a test
 * may point it elsewhere before a run.
 */
#pragma once

// The fixture of the workflow tests against the installed rclone and real tmpfs mounts.
#include "core/errors/SyncError.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/sync/PendingSyncs.h"
#include "core/sync/RemountWithRestoreWorkflow.h"
#include "core/sync/SaveToStorageWorkflow.h"
#include "core/sync/SnapshotJournal.h"
#include "support/WorkflowTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::test {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

inline const Uuid kVolumeID = *Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B");

class WorkflowsReal : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from here at once, so after a skip the paths below stay empty and the test
  // body does not run.
  void SetUp() override {
    if (!test::runningAsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
    rclone_ = RCloneRunner::defaultExecutable();
    if (!rclone_) GTEST_SKIP() << "rclone is not installed";
    // Probes the real executable, not the wrapper, so the probe never shows up in verbs().
    capabilities_ = RCloneCapabilities::probe(*rclone_);
    container_ = dir_ / "sync" / ("Work-" + kVolumeID.string() + ".noindex");
    snapshot_ = container_ / "snapshot";
    mountPath_ = dir_ / "home" / "Work";
    calls_ = dir_ / "rclone-calls";
    // Records the verb of every run, then is rclone.
    wrapper_ = writeScript(dir_ / "rclone-wrapper", "printf '%s\\n' \"$1\" >> '" + calls_.string() + "'\nexec '" +
                                                        rclone_->string() + "' \"$@\"");
    // The remote's name here must match the one in remoteOptions(), or rclone cannot resolve it.
    writeFile(dir_ / "rclone.conf", "[elsewhere]\ntype = local\n");
  }

  [[nodiscard]] Volume volume(VolumeOptions options = {}) const {
    return Volume(kVolumeID, VolumeSize{64, SizeUnit::MB}, mountPath_.string(), std::nullopt, std::move(options));
  }
  // A "remote" that rclone reaches through its configuration file: a local-type remote.
  [[nodiscard]] VolumeOptions remoteOptions() const {
    VolumeOptions options;
    options.useRemoteStorage = true;
    // The bucket is an absolute directory path, which a local-type remote takes as it stands.
    options.remoteStorage = RemoteVolumeConfiguration{"s3", "elsewhere", {{"bucket", remote_().string()}}};
    return options;
  }
  [[nodiscard]] fs::path remote_() const { return dir_ / "remote"; }
  // The remote's content, without the record a save leaves beside it.
  [[nodiscard]] Tree remoteContent() const {
    Tree tree = treeOf(remote_());
    tree.erase(".tolvane-save.json");
    return tree;
  }

  [[nodiscard]] RCloneRunner runner() const {
    return RCloneRunner(wrapper_, RCloneRunner::defaultIsPathPresent,
                        RCloneRunner::defaultLogDirectoryResolver(dir_ / "sync"), capabilities_);
  }
  [[nodiscard]] StorageTargetResolver resolver() const {
    return StorageTargetResolver([](const std::string&) { return std::map<std::string, std::string>{}; },
                                 dir_ / "rclone.conf", [this](const Volume&) { return container_; });
  }
  [[nodiscard]] SaveToStorageWorkflow saveWorkflow() const {
    return SaveToStorageWorkflow(runner(), {}, MountPathReplacement{}, {}, resolver(),
                                 [this](const Volume&) { return container_; });
  }
  [[nodiscard]] RemountWithRestoreWorkflow remountWorkflow() const {
    return RemountWithRestoreWorkflow(runner(), {}, resolver(), {}, [this](const Volume&) { return container_; });
  }
  // The size decides whether a fill fits: with 1, three saved files of 600 KiB each (1800 KiB)
  // overflow the tmpfs and the restore fails.
  [[nodiscard]] SaveToStorageWorkflow::VolumeAction mountAction(int megabytes = 128) {
    return [this, megabytes](const Volume& v) { mounts_.mount(v.mountPath(), megabytes); };
  }
  [[nodiscard]] SaveToStorageWorkflow::VolumeAction unmountAction() {
    return [this](const Volume& v) { mounts_.unmount(v.mountPath()); };
  }

  // The verbs rclone ran with since the last look.
  [[nodiscard]] std::vector<std::string> verbs() const {
    std::vector<std::string> lines;
    // When rclone has not run since the last look, the file is missing: the loop reads nothing and
    // the remove does nothing.
    std::ifstream file(calls_);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    // Reading clears the record, so a test calls this once before the step it checks to drop
    // earlier runs.
    fs::remove(calls_);
    return lines;
  }

  // "absent", "present", or "failed" (present with a failure note).
  [[nodiscard]] std::string marker(std::string_view name) const {
    const fs::path file = container_ / name;
    if (!fs::exists(file)) return "absent";
    const auto read = JSONFileStore<PendingSyncMarker>().read(file);
    // A marker file that yields no value still counts as "present".
    return read && read->failure ? "failed" : "present";
  }
  [[nodiscard]] std::string markers() const {
    return "save=" + marker(SyncContainerLayout::kSavePendingFile) +
           " restore=" + marker(SyncContainerLayout::kRestorePendingFile);
  }
  // The marker carries no failure note, so marker() reports it as "present".
  void writeMarker(std::string_view name, PendingSyncMarker::Sync sync) const {
    JSONFileStore<PendingSyncMarker>().write(
        PendingSyncMarker(Uuid::random(), kVolumeID, "Work", sync, PendingSyncMarker::Trigger::unmount,
                          std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), std::nullopt),
        container_ / name);
  }

  TempDir dir_;
  // Declared after dir_ and so destroyed before it, while the directory holding the mount points
  // still exists.
  TmpfsMounts mounts_;
  std::optional<fs::path> rclone_;
  RCloneCapabilities capabilities_;
  fs::path container_;
  fs::path snapshot_;
  fs::path mountPath_;
  fs::path calls_;
  fs::path wrapper_;
};

}  // namespace tolvane::test
