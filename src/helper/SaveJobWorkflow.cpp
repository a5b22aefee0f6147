#include "helper/SaveJobWorkflow.h"

#include "core/remote/RemoteCredentialStore.h"
#include "core/sync/SaveToStorageWorkflow.h"

#include <filesystem>

namespace tolvane::helper {

void saveThroughWorkflow(const ExternalUnmountSaveRequest& request, const std::string& dataDirectory,
                         const Volume& volume, const std::function<void(const Volume&)>& unmount) {
  const std::filesystem::path root(dataDirectory);
  RCloneRunner runner(std::filesystem::path(request.rclonePath), RCloneRunner::defaultIsPathPresent,
                      RCloneRunner::defaultLogDirectoryResolver(root / "sync"));
  auto credentials = std::make_shared<RemoteCredentialStore>(RemoteCredentialStore::live());
  StorageTargetResolver resolver(
      [credentials](const std::string& remoteName) { return credentials->readAllCredentials(remoteName); },
      root / "rclone.conf");
  const SaveToStorageWorkflow workflow(std::move(runner), {}, MountPathReplacement{}, {}, std::move(resolver));
  workflow.execute(volume, unmount);
}

}  // namespace tolvane::helper
