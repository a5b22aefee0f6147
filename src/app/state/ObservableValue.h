#pragma once

#include "async/Connection.h"
// The widgets include this after Qt's headers, whose keyword macros `emit` and `slots` would
// rewrite async::Signal's members; they are set aside while the runtime's headers are read.
#pragma push_macro("emit")
#pragma push_macro("slots")
#undef emit
#undef slots
#include "async/Property.h"
#pragma pop_macro("slots")
#pragma pop_macro("emit")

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
