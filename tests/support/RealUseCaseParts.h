#pragma once

// What a root test of the real use cases needs beside test::Flow: the sudo backend running its
// commands directly (the test is root), the rclone collaborators over local snapshots, and a
// teardown that takes down every mount the test made, whatever happened.
#include "core/mounting/SudoTmpfsVolumeBackend.h"
#include "core/mounting/SystemProcessRunner.h"
#include "platform/MountPointProbe.h"
#include "usecases/UseCaseFactory.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::test {

inline std::shared_ptr<SudoTmpfsVolumeBackend> directRootBackend() {
  return std::make_shared<SudoTmpfsVolumeBackend>(
      PrivilegedCommandRunner(std::make_shared<SystemProcessRunner>(), true, [] { return false; }));
}

// Null when rclone is not installed.
inline std::unique_ptr<UseCaseFactory::Collaborators> localSnapshotCollaborators(const std::filesystem::path& dataDir) {
  const auto rclone = RCloneRunner::defaultExecutable();
  if (!rclone) return nullptr;
  RCloneRunner runner(rclone, RCloneRunner::defaultIsPathPresent, RCloneRunner::defaultLogDirectoryResolver());
  StorageTargetResolver resolver([](const std::string&) { return std::map<std::string, std::string>{}; },
                                 dataDir / "rclone.conf");
  return std::make_unique<UseCaseFactory::Collaborators>(
      UseCaseFactory::makeCollaborators(runner, resolver, UnmountOrForceEject{}));
}

// Lazily, up to three times each, through the system's umount (not the code under test).
inline void unmountEverything(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    for (int attempt = 0; attempt < 3 && MountPointProbe::isMountPoint(path); ++attempt) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::execl("/usr/bin/umount", "umount", "-l", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::waitpid(pid, nullptr, 0);
    }
    EXPECT_FALSE(MountPointProbe::isMountPoint(path)) << path;
  }
}

}  // namespace tolvane::test
