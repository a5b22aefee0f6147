#pragma once

// A remote provisioner whose set-ups the test completes by hand, with success or a scripted error;
// removals complete at once (or fail as scripted). Every call is recorded.
#include "app/state/RemoteProvisioning.h"
#include "async/OneShot.h"

#include <cstddef>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::test {

class FakeRemoteProvisioning final : public app::RemoteProvisioning {
 public:
  struct ConfigureCall {
    RemoteVolumeConfiguration configuration;
    std::string descriptorId;
    Secrets secrets;
    std::optional<async::OneShot<void>> completion;
  };

  async::Task<frontend::BucketContent> configureRemote(RemoteVolumeConfiguration configuration,
                                                       RemoteStorageProviderDescriptor descriptor,
                                                       Secrets secrets) override {
    frontend::BucketContent found = content;
    if (found.location.empty()) found.location = frontend::contentLocation(configuration);
    configureCalls.push_back({std::move(configuration), descriptor.id, std::move(secrets), std::nullopt});
    const std::size_t index = configureCalls.size() - 1;
    auto start = [this, index](async::OneShot<void> completion) { configureCalls[index].completion = completion; };
    co_await async::awaitOneShot<void>(std::move(start));
    co_return found;
  }

  async::Task<void> deconfigureRemote(std::string remoteName) override {
    removed.push_back(remoteName);
    if (removalFailure) std::rethrow_exception(removalFailure);
    co_return;
  }

  // Completes the set-up started `index`-th (0 first); the model hears of it on the executor.
  void succeed(std::size_t index) { (void)configureCalls.at(index).completion->resume(); }
  template <class E>
  void fail(std::size_t index, E error) {
    (void)configureCalls.at(index).completion->fail(std::make_exception_ptr(std::move(error)));
  }

  // What every set-up finds at its bucket path (its location filled in when empty).
  frontend::BucketContent content{};
  std::vector<ConfigureCall> configureCalls;
  std::vector<std::string> removed;
  std::exception_ptr removalFailure;
};

}  // namespace tolvane::test
