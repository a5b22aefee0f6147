#pragma once

#include "app/state/RemoteProvisioning.h"
#include "async/SerialWorker.h"
#include "core/model/RemoteStorageProviderDescriptor.h"
#include "frontend/RemoteStorage.h"

#include <memory>

namespace tolvane::app {

// The remote set-up over the installed rclone, its blocking calls run one after another on a worker
// thread of their own: a removal and a new set-up of the same remote name never overlap, and they
// happen in the order they were asked for.
class LiveRemoteProvisioning final : public RemoteProvisioning {
 public:
  explicit LiveRemoteProvisioning(frontend::RemoteSetup setup);

  async::Task<frontend::BucketContent> configureRemote(RemoteVolumeConfiguration configuration,
                                                       RemoteStorageProviderDescriptor descriptor,
                                                       Secrets secrets) override;
  async::Task<void> deconfigureRemote(std::string remoteName) override;

 private:
  std::shared_ptr<const frontend::RemoteSetup> setup_;
  // Declared last: destroyed first, so queued calls finish while the set-up still exists.
  std::unique_ptr<async::SerialWorker> worker_ = std::make_unique<async::SerialWorker>();
};

}  // namespace tolvane::app
