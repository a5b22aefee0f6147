#pragma once

#include "app/state/HolderResolver.h"
#include "app/state/VolumeHolderResolver.h"
#include "frontend/VolumeHolders.h"
#include "platform/HeldProcess.h"
#include "util/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvane::test {

// lsof as the unmount controller sees it: the processes listed per mount path, set from any thread.
class ListedHolders {
 public:
  void hold(const std::string& path, std::int32_t pid = 101) {
    std::lock_guard guard(mutex_);
    listed_[path] = {{pid, "editor", {path + "/notes.txt"}, {}}};
  }
  void letGo(const std::string& path) {
    std::lock_guard guard(mutex_);
    listed_.erase(path);
  }
  frontend::HolderListing listing() {
    return [this](const std::string& path) {
      std::lock_guard guard(mutex_);
      return listed_[path];
    };
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<VolumeProcess>> listed_;
};

// The listed pids are not real: nothing is ever signalled.
class UnsignalledHolders final : public app::HolderTerminating {
 public:
  std::vector<std::int32_t> terminate(const std::vector<platform::HeldProcessRef>&, int) const override { return {}; }
  std::vector<std::int32_t> waitUntilGone(const std::vector<platform::HeldProcessRef>&, std::chrono::nanoseconds,
                                          std::stop_token) const override {
    return {};
  }
};

// Every listed pid is a plain program, /usr/bin/editor, of no desktop application.
inline app::HolderResolver editorHolders() {
  return {
      .executablePath = [](std::int32_t) -> std::optional<std::string> { return "/usr/bin/editor"; },
      .cgroupPath = [](std::int32_t) -> std::optional<std::string> { return std::nullopt; },
      .runningApp = [](const app::ApplicationUnit&, std::int32_t) -> std::shared_ptr<const app::RunningAppHandle> {
        return nullptr;
      },
      .holdProcess = [](std::int32_t pid) { return std::make_shared<const platform::HeldProcess>(pid, UniqueFd{}); }};
}

}  // namespace tolvane::test
