#pragma once

#include <memory>

namespace tolvane::async {

namespace detail {

class SlotLink {
 public:
  SlotLink() = default;
  SlotLink(const SlotLink&) = delete;
  SlotLink& operator=(const SlotLink&) = delete;
  virtual ~SlotLink() = default;
  virtual void disconnect() noexcept = 0;
  virtual bool connected() const noexcept = 0;
};

}  // namespace detail

// The link between a Signal and one slot. Disconnects on destruction, so a slot never outlives the
// object that keeps its connection. Use on the signal's thread.
class Connection {
 public:
  Connection() = default;
  explicit Connection(std::shared_ptr<detail::SlotLink> link) noexcept : link_(std::move(link)) {}
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      disconnect();
      link_ = std::move(other.link_);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { disconnect(); }

  void disconnect() noexcept {
    if (link_) {
      link_->disconnect();
      link_.reset();
    }
  }

  bool connected() const noexcept { return link_ && link_->connected(); }

 private:
  std::shared_ptr<detail::SlotLink> link_;
};

}  // namespace tolvane::async
