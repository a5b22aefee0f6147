/*
 * Packs each blocking rclone call into a closure that owns its arguments and shares the set-up,
 * then awaits it on the serial worker, so the calling coroutine is suspended instead of blocking
 * its thread.
 */
#include "app/state/LiveRemoteProvisioning.h"

#include <memory>
#include <utility>

namespace tolvane::app {

LiveRemoteProvisioning::LiveRemoteProvisioning(frontend::RemoteSetup setup)
    : setup_(std::make_shared<const frontend::RemoteSetup>(std::move(setup))) {}

async::Task<frontend::BucketContent> LiveRemoteProvisioning::configureRemote(
    RemoteVolumeConfiguration configuration, RemoteStorageProviderDescriptor descriptor, Secrets secrets) {
  // What the path holds comes back through a shared slot: the question is the apply's, so every
  // content is let through here.
  auto found = std::make_shared<frontend::BucketContent>(
      frontend::BucketContent{.location = frontend::contentLocation(configuration), .objectCount = 0, .examples = {}, .save = std::nullopt});
  // The configuration is moved away here, so the slot above has to take its location from it
  // first.
  auto configure = [setup = setup_, configuration = std::move(configuration), descriptor = std::move(descriptor),
                    secrets = std::move(secrets), found] {
    setup->configure(configuration, descriptor, secrets, [found](const frontend::BucketContent& content) {
      *found = content;
      return true;
    });
  };
  co_await worker_->run(std::move(configure));
  // When the set-up never asks about the path's content, this is still the initial slot: the
  // location, zero objects, no examples and no save.
  co_return *found;
}

async::Task<void> LiveRemoteProvisioning::deconfigureRemote(std::string remoteName) {
  auto deconfigure = [setup = setup_, remoteName = std::move(remoteName)] { setup->deconfigure(remoteName); };
  co_await worker_->run(std::move(deconfigure));
}

}  // namespace tolvane::app
