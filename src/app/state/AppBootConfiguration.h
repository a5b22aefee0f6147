#pragma once

#include "app/state/LaunchMode.h"

namespace tolvane::app {

// What a launch mode means for start-up: which backend mounts, which repository stores the volumes
// and where, whether the mount state is reconciled and orphaned support containers are pruned at
// start, whether the permission waits are skipped, how notifications go out, whether the UI-test
// seed applies and whether logging and telemetry are installed. The start-up code reads these
// fields rather than the launch mode, so a caller can hand in a configuration of its own.
struct AppBootConfiguration {
  // The first case of each is the one a production run uses.
  enum class BackendKind { xpc, stub };
  enum class RepositoryMode { sqlite, inMemory };
  // The data directory, or a fresh folder under the temporary directory for each run (which also
  // holds the claim locks of that run).
  enum class RepositoryRoot { applicationSupport, temporary };
  enum class NotificationChannel { local, recording };

  BackendKind backendKind = BackendKind::xpc;
  RepositoryMode repositoryMode = RepositoryMode::sqlite;
  RepositoryRoot repositoryRoot = RepositoryRoot::applicationSupport;
  bool reconcilesMountStateAtBoot = true;
  bool prunesSyncContainersAtBoot = true;
  bool bypassesPermissionProbe = false;
  NotificationChannel notificationChannel = NotificationChannel::local;
  bool appliesUITestSeed = false;
  bool installsObservabilityStack = true;

  // The fixed configuration of each mode (the defaults above are production's).
  [[nodiscard]] static AppBootConfiguration forLaunchMode(LaunchMode mode);

  bool operator==(const AppBootConfiguration&) const = default;
};

}  // namespace tolvane::app
