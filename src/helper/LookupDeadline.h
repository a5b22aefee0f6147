#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace tolvane::helper {

// A lookup on a path a user controls (realpath, open, a lock file read) can hang for as long as
// the file system it lies on does (NFS, FUSE): the watch thread must not wait for it. `run` gives
// the lookup a thread of its own and waits until `timeout`; none when it did not finish in time,
// which callers read as "no information". A late lookup finishes on its own and its result is
// dropped. At most `kMaxLate` lookups may be late at once; beyond that none is started (a file
// system that hangs must not take a thread per decision).
class LookupDeadline {
 public:
  static constexpr std::size_t kMaxLate = 16;
  static constexpr std::chrono::milliseconds kDefaultTimeout{2000};

  template <typename T>
  [[nodiscard]] static std::optional<T> run(std::function<T()> lookup,
                                            std::chrono::milliseconds timeout = kDefaultTimeout) {
    struct Shared {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<T> result;
      bool finished = false;
      bool abandoned = false;
    };
    if (late().load() >= kMaxLate) return std::nullopt;
    auto shared = std::make_shared<Shared>();
    try {
      std::thread([shared, lookup = std::move(lookup)] {
        auto value = lookup();
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
        if (shared->abandoned) {
          --late();
          return;
        }
        shared->result = std::move(value);
        shared->done.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return std::nullopt;
    }
    std::unique_lock lock(shared->mutex);
    if (shared->done.wait_for(lock, timeout, [&] { return shared->finished; })) return std::move(shared->result);
    shared->abandoned = true;
    ++late();
    return std::nullopt;
  }

  // Lookups that missed their deadline and have not finished yet.
  [[nodiscard]] static std::size_t lateNow() { return late().load(); }

 private:
  static std::atomic<std::size_t>& late() {
    static std::atomic<std::size_t> count{0};
    return count;
  }
};

}  // namespace tolvane::helper
