#pragma once

#include "async/Connection.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace tolvane::async {

// A list of slots called in connection order by `emit`. Connecting and disconnecting during an
// emit are safe: the emit calls the slots connected when it started that are still connected when
// their turn comes (a slot connected during an emit is called from the next one). A slot may
// destroy the signal itself. Not thread-safe: use on the executor thread.
template <class... Args>
class Signal {
 public:
  using Slot = std::function<void(const Args&...)>;

  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() {
    for (const auto& slot : state_->slots) {
      slot->live = false;
    }
  }

  [[nodiscard]] Connection connect(Slot slot) {
    auto entry = std::make_shared<Entry>(std::move(slot), state_);
    state_->slots.push_back(entry);
    return Connection(std::move(entry));
  }

  void emit(const Args&... args) const {
    // A copy: the list may change under the calls, and the copy keeps each slot's callable
    // alive while it runs even if it disconnects itself.
    const std::vector<std::shared_ptr<Entry>> slots = state_->slots;
    for (const auto& entry : slots) {
      if (entry->live) {
        entry->slot(args...);
      }
    }
  }

  void operator()(const Args&... args) const { emit(args...); }

  std::size_t connectionCount() const noexcept { return state_->slots.size(); }

 private:
  struct State;

  struct Entry final : detail::SlotLink {
    Entry(Slot s, const std::shared_ptr<State>& owner) : slot(std::move(s)), state(owner) {}

    void disconnect() noexcept override {
      if (!live) {
        return;
      }
      live = false;
      if (const std::shared_ptr<State> owner = state.lock()) {
        auto& slots = owner->slots;
        slots.erase(std::remove_if(slots.begin(), slots.end(),
                                   [this](const std::shared_ptr<Entry>& e) { return e.get() == this; }),
                    slots.end());
      }
    }
    bool connected() const noexcept override { return live; }

    Slot slot;
    std::weak_ptr<State> state;
    bool live = true;
  };

  struct State {
    std::vector<std::shared_ptr<Entry>> slots;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tolvane::async
