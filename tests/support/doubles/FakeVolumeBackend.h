/*
 * Lets tests script what mounting does and read back what was asked. Create, unmount and remount
 * share one path: log the call and its thread under the lock, take the next queued failure if
 * there is one, then throw it or run the hook. The full-disk-access probe stays outside that path
 * and answers from a plain flag.
 */
#pragma once

#include "core/mounting/VolumeBackend.h"

#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::test {

// A backend that records each call ("unmount /path") and the thread it ran on, and answers from
// a per-operation queue of failures (nullptr: success) or from a hook that may do real work.
// Called off the main executor, so everything is locked.
class FakeVolumeBackend final : public VolumeBackend {
 public:
  using Hook = std::function<void(const Volume&)>;

  void create(const Volume& volume) override { answer("create", volume, createFailures, onCreate); }
  void unmount(const Volume& volume) override { answer("unmount", volume, unmountFailures, onUnmount); }
  void remount(const Volume& volume) override { answer("remount", volume, remountFailures, onRemount); }
  bool probeFullDiskAccess() override {
    std::lock_guard guard(mutex_);
    calls_.push_back("probeFullDiskAccess");
    return fullDiskAccess;
  }

  // make_exception_ptr keeps the concrete Error type, so the code under test can catch it as that
  // type. Failures queue up: two calls here make the next two unmounts throw, in the order given,
  // and the third succeeds.
  template <typename Error>
  void failNextUnmount(Error error) {
    std::lock_guard guard(mutex_);
    unmountFailures.push_back(std::make_exception_ptr(std::move(error)));
  }
  template <typename Error>
  void failNextCreate(Error error) {
    std::lock_guard guard(mutex_);
    createFailures.push_back(std::make_exception_ptr(std::move(error)));
  }
  template <typename Error>
  void failNextRemount(Error error) {
    std::lock_guard guard(mutex_);
    remountFailures.push_back(std::make_exception_ptr(std::move(error)));
  }

  std::vector<std::string> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard guard(mutex_);
    return threads_;
  }

  bool fullDiskAccess = true;
  Hook onCreate;
  Hook onUnmount;
  Hook onRemount;
  std::deque<std::exception_ptr> createFailures;
  std::deque<std::exception_ptr> unmountFailures;
  std::deque<std::exception_ptr> remountFailures;

 private:
  // The hook is copied under the lock but run after its release, so it may call back into this
  // object, for example calls(), without deadlocking on the non-recursive mutex. A queued failure
  // wins: that call throws and its hook does not run. A queued nullptr uses up one turn and lets
  // the hook run.
  void answer(const char* what, const Volume& volume, std::deque<std::exception_ptr>& failures, const Hook& hook) {
    std::exception_ptr failure;
    Hook run;
    {
      std::lock_guard guard(mutex_);
      calls_.push_back(std::string(what) + " " + volume.mountPath());
      threads_.push_back(std::this_thread::get_id());
      if (!failures.empty()) {
        failure = failures.front();
        failures.pop_front();
      }
      run = hook;
    }
    if (failure) std::rethrow_exception(failure);
    if (run) run(volume);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::thread::id> threads_;
};

}  // namespace tolvane::test
