#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>

namespace tolvane::helper {

// Who a connection's slot was taken from.
enum class ConnectionPool { users, root, children };

// Counts the daemon's open connections so that no caller can lock the others out: each uid has a
// cap of its own within the shared pool, and root and the daemon's own children (its save jobs)
// have slots of their own that no user can take. Not thread-safe: the accepting thread alone
// takes and gives back.
class ConnectionSlots {
 public:
  struct Limits {
    std::size_t users = 64;    // the shared pool, all uids together
    std::size_t perUser = 8;   // one uid's share of the shared pool
    std::size_t root = 8;      // root only (root falls back to the shared pool when these are taken)
    std::size_t children = 16; // the daemon's children only (they too fall back to their uid's share)
  };

  explicit ConnectionSlots(Limits limits) : limits_(limits) {}

  // A slot for a new connection of `uid`, or none when every pool it may use is full.
  [[nodiscard]] std::optional<ConnectionPool> take(uid_t uid, bool isOwnChild);
  // Gives back what `take` handed out for the same uid.
  void give(ConnectionPool pool, uid_t uid);

  [[nodiscard]] std::size_t inUse() const { return users_ + root_ + children_; }

 private:
  Limits limits_;
  std::size_t users_ = 0;
  std::size_t root_ = 0;
  std::size_t children_ = 0;
  std::map<uid_t, std::size_t> perUser_;
};

}  // namespace tolvane::helper
