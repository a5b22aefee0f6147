#pragma once

#include "async/Task.h"
#include "core/model/RemoteStorageProviderDescriptor.h"
#include "core/model/RemoteVolumeConfiguration.h"
#include "frontend/RemoteStorage.h"

#include <map>
#include <string>

namespace tolvane::app {

// What the volume options editor asks of the rclone configuration: make and verify a volume's
// remote, and remove one again. Both tasks end on the main executor; a failure ends the task with
// the set-up's error (RemoteStorageError and the others of frontend::RemoteSetup::configure).
class RemoteProvisioning {
 public:
  using Secrets = std::map<std::string, std::string>;

  virtual ~RemoteProvisioning() = default;

  // A failure has undone only what this call created: a remote and credentials that existed
  // before (the same settings give the same name) stay. Gives what the bucket path already holds
  // (the volume's next save would replace it), for the apply to ask about.
  virtual async::Task<frontend::BucketContent> configureRemote(RemoteVolumeConfiguration configuration,
                                                               RemoteStorageProviderDescriptor descriptor,
                                                               Secrets secrets) = 0;
  virtual async::Task<void> deconfigureRemote(std::string remoteName) = 0;
};

}  // namespace tolvane::app
