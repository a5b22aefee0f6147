/*
 * Hands out slots from the dedicated pools first and the shared pool last. `take` returns the pool
 * it charged, and the caller must keep it for `give`, because the uid alone does not tell which
 * counter to lower.
 */
#include "helper/ConnectionSlots.h"

namespace tolvane::helper {

std::optional<ConnectionPool> ConnectionSlots::take(uid_t uid, bool isOwnChild) {
  if (isOwnChild && children_ < limits_.children) {
    ++children_;
    return ConnectionPool::children;
  }
  if (uid == 0 && root_ < limits_.root) {
    ++root_;
    return ConnectionPool::root;
  }
  std::size_t& mine = perUser_[uid];
  if (users_ >= limits_.users || mine >= limits_.perUser) {
    // The lookup above inserted a zero entry for an unknown uid; removing it keeps refused uids
    // from growing the map.
    if (mine == 0) perUser_.erase(uid);
    return std::nullopt;
  }
  ++mine;
  ++users_;
  return ConnectionPool::users;
}

void ConnectionSlots::give(ConnectionPool pool, uid_t uid) {
  switch (pool) {
    case ConnectionPool::children:
      if (children_ > 0) --children_;
      return;
    case ConnectionPool::root:
      if (root_ > 0) --root_;
      return;
    case ConnectionPool::users: {
      if (users_ > 0) --users_;
      const auto it = perUser_.find(uid);
      if (it == perUser_.end()) return;
      if (--it->second == 0) perUser_.erase(it);
      return;
    }
  }
}

}  // namespace tolvane::helper
