#include "app/state/LiveRemoteProvisioning.h"

#include <utility>

namespace tolvane::app {

LiveRemoteProvisioning::LiveRemoteProvisioning(frontend::RemoteProvisioner provisioner)
    : provisioner_(std::make_shared<const frontend::RemoteProvisioner>(std::move(provisioner))) {}

async::Task<void> LiveRemoteProvisioning::configureRemote(RemoteVolumeConfiguration configuration,
                                                          frontend::RemoteStorageProviderDescriptor descriptor,
                                                          Secrets secrets) {
  auto configure = [provisioner = provisioner_, configuration = std::move(configuration),
                    descriptor = std::move(descriptor), secrets = std::move(secrets)] {
    provisioner->configureRemote(configuration, descriptor, secrets);
  };
  co_await worker_->run(std::move(configure));
}

async::Task<void> LiveRemoteProvisioning::deconfigureRemote(std::string remoteName) {
  auto deconfigure = [provisioner = provisioner_, remoteName = std::move(remoteName)] {
    provisioner->deconfigureRemote(remoteName);
  };
  co_await worker_->run(std::move(deconfigure));
}

}  // namespace tolvane::app
