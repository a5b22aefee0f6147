#include "app/state/LiveRemoteProvisioning.h"

#include <memory>
#include <utility>

namespace tolvane::app {

LiveRemoteProvisioning::LiveRemoteProvisioning(frontend::RemoteProvisioner provisioner)
    : provisioner_(std::make_shared<const frontend::RemoteProvisioner>(std::move(provisioner))) {}

async::Task<frontend::RemoteContent> LiveRemoteProvisioning::configureRemote(
    RemoteVolumeConfiguration configuration, RemoteStorageProviderDescriptor descriptor, Secrets secrets) {
  // What the path holds comes back through a shared slot: the question is the apply's, so every
  // content is let through here.
  auto found = std::make_shared<frontend::RemoteContent>(
      frontend::RemoteContent{frontend::RemoteProvisioner::contentLocation(configuration), 0, {}});
  auto configure = [provisioner = provisioner_, configuration = std::move(configuration),
                    descriptor = std::move(descriptor), secrets = std::move(secrets), found] {
    provisioner->configureRemote(configuration, descriptor, secrets, [found](const frontend::RemoteContent& content) {
      *found = content;
      return true;
    });
  };
  co_await worker_->run(std::move(configure));
  co_return *found;
}

async::Task<void> LiveRemoteProvisioning::deconfigureRemote(std::string remoteName) {
  auto deconfigure = [provisioner = provisioner_, remoteName = std::move(remoteName)] {
    provisioner->deconfigureRemote(remoteName);
  };
  co_await worker_->run(std::move(deconfigure));
}

}  // namespace tolvane::app
