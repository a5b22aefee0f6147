#pragma once

#include "observability/Log.h"
#include "util/Uuid.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string_view>

namespace tolvane::app {

// The volumes on which this app runs a save-and-unmount (or a delete) right now. The cross-process
// claim lets one process re-enter its own claim, so it cannot keep two of the app's own flows off
// one volume (a user's unmount and the quit loop, say); this set does. A second flow on a volume
// that has one is refused and logged, and the first one's outcome stands. On the main executor;
// shared by the unmount and delete entry points (AppUseCases) and the quit workflow.
class SaveAndUnmountFlows final : public std::enable_shared_from_this<SaveAndUnmountFlows>,
                                  LoggerInjectable<SaveAndUnmountFlows> {
 public:
  static constexpr std::string_view kLogTag = "SaveAndUnmountFlows";

  // Holds one volume's place in the set; the volume leaves the set when the entry goes. Outliving
  // the set is harmless.
  class Entry {
   public:
    Entry(Entry&& other) noexcept;
    Entry& operator=(Entry&& other) noexcept;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry();

    [[nodiscard]] const Uuid& volumeID() const { return volumeID_; }
    // Stopped when the system shuts down past the app's lock (a user's unmount only; the other
    // flows' never is).
    [[nodiscard]] std::stop_token shutdownToken() const { return shutdown_.get_token(); }

   private:
    friend class SaveAndUnmountFlows;
    Entry(std::weak_ptr<SaveAndUnmountFlows> flows, Uuid volumeID, std::stop_source shutdown)
        : flows_(std::move(flows)), volumeID_(volumeID), shutdown_(std::move(shutdown)) {}
    void release();

    std::weak_ptr<SaveAndUnmountFlows> flows_;
    Uuid volumeID_;
    std::stop_source shutdown_;
  };

  // Which flow runs: only a user's unmount is given up when the system shuts down (the helper's
  // stop save takes its volume); a delete is let finish.
  enum class Kind { userUnmount, other };

  [[nodiscard]] static std::shared_ptr<SaveAndUnmountFlows> create();

  // The volume's entry, or none (logged, naming `who`) when a flow of this app already runs on it.
  [[nodiscard]] std::optional<Entry> begin(const Uuid& volumeID, std::string_view who, Kind kind = Kind::other);
  [[nodiscard]] bool isUnderWay(const Uuid& volumeID) const { return underWay_.contains(volumeID); }
  [[nodiscard]] const std::set<Uuid>& underWay() const { return underWay_; }

  // The system shuts down past the app's lock: every user's unmount under way is told to stop
  // (through its entry's shutdown token). Returns how many were.
  std::size_t stopUserUnmountsForShutdown();
  // A user's unmount still holds its entry.
  [[nodiscard]] bool userUnmountsUnderWay() const { return !userUnmounts_.empty(); }

 private:
  SaveAndUnmountFlows() = default;

  std::set<Uuid> underWay_;
  // The users' unmounts under way, with what stops each.
  std::map<Uuid, std::stop_source> userUnmounts_;
};

}  // namespace tolvane::app
