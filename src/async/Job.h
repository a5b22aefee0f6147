#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace tolvane::async {

// A move-only `void()` callable: a unit of work handed to an executor or a worker thread. Unlike
// std::function it accepts move-only captures (results, promises, handles).
class Job {
 public:
  Job() = default;

  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Job> && std::is_invocable_v<std::decay_t<F>&>)
      Job(F&& fn)  // NOLINT(google-explicit-constructor): jobs are written as lambdas at the call site
      : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(fn))) {}

  Job(Job&&) noexcept = default;
  Job& operator=(Job&&) noexcept = default;

  explicit operator bool() const noexcept { return impl_ != nullptr; }

  void operator()() { impl_->call(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    void call() override { fn(); }
    F fn;
  };

  std::unique_ptr<Base> impl_;
};

}  // namespace tolvane::async
