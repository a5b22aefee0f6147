#pragma once

#include "async/Connection.h"
#include "async/Signal.h"

#include <utility>

namespace tolvane::async {

// Notify policies of Property.
// SkipEqual: an assigned value equal to the current one is stored without notifying.
struct SkipEqual {
  template <class T>
  static bool shouldNotify(const T& current, const T& next) {
    return !(current == next);
  }
};
// AlwaysNotify: every assignment notifies (lists of rows, whose observers redraw on each set).
struct AlwaysNotify {
  template <class T>
  static bool shouldNotify(const T&, const T&) {
    return true;
  }
};

// An observable value on the executor thread. `set` always stores the value and notifies the
// observers with it when the policy says so.
template <class T, class Policy = SkipEqual>
class Property {
 public:
  Property() = default;
  explicit Property(T initial) : value_(std::move(initial)) {}

  const T& get() const noexcept { return value_; }

  // Returns whether the observers were notified.
  bool set(T value) {
    const bool notify = Policy::shouldNotify(value_, value);
    value_ = std::move(value);
    if (notify) {
      // A copy: an observer may assign again while the others are still being told.
      const T current = value_;
      changed_.emit(current);
    }
    return notify;
  }

  [[nodiscard]] Connection observe(typename Signal<T>::Slot observer) { return changed_.connect(std::move(observer)); }

 private:
  T value_{};
  Signal<T> changed_;
};

}  // namespace tolvane::async
