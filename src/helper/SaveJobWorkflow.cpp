#include "helper/SaveJobWorkflow.h"

#include "core/remote/RemoteCredentialStore.h"
#include "core/sync/SaveToStorageWorkflow.h"
#include "util/SystemError.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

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
  std::optional<std::string> source;
  if (request.sourceDescriptor) {
    // The detached volume has no path. rclone, a child of this job, cannot use this job's
    // /proc/self/fd/N (nor /proc/self/cwd: with --links a root that is a symbolic link counts as
    // a file), so the volume becomes the working directory it inherits, named ".". Under its
    // default local encoding "Slash,Dot" rclone would turn that lone "." into a full-width dot and
    // find no such folder; without Dot a name on disk reads the same in both local ends (none is
    // ever "." or ".."), only a name that is a lone full-width dot is no longer read as ".".
    if (::fchdir(*request.sourceDescriptor) != 0) {
      throwErrno("cannot enter the detached volume");
    }
    ::setenv("RCLONE_LOCAL_ENCODING", "Slash", 1);
    source.emplace(".");  // not `= "."`: g++ 12 then warns of an overlapping copy that cannot happen
  }
  workflow.execute(volume, unmount, {}, {}, RCloneProgressSink::noop(), source);
}

}  // namespace tolvane::helper
