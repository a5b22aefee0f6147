#pragma once

#include "async/Connection.h"
#include "async/Property.h"

#include <functional>
#include <utility>

namespace tolvane::app {

// An observable value of the app's state, on the main executor. `set` stores a value and notifies
// the observers only when it differs from the current one (by the type's own equality);
// `setNotifying` notifies in any case, for the few writes whose observers must hear of an
// unchanged value.
template <class T>
class ObservableValue {
 public:
  explicit ObservableValue(T initial) : property_(std::move(initial)) {}

  [[nodiscard]] const T& get() const noexcept { return property_.get(); }
  // Returns whether the observers were notified.
  bool set(T value) {
    if (value == property_.get()) return false;
    return property_.set(std::move(value));
  }
  void setNotifying(T value) { (void)property_.set(std::move(value)); }

  [[nodiscard]] async::Connection observe(std::function<void(const T&)> observer) {
    return property_.observe(std::move(observer));
  }

 private:
  async::Property<T, async::AlwaysNotify> property_;
};

}  // namespace tolvane::app
