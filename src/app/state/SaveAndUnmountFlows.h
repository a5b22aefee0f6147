#pragma once

#include "observability/Log.h"
#include "util/Uuid.h"

#include <memory>
#include <optional>
#include <set>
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

   private:
    friend class SaveAndUnmountFlows;
    Entry(std::weak_ptr<SaveAndUnmountFlows> flows, Uuid volumeID) : flows_(std::move(flows)), volumeID_(volumeID) {}
    void release();

    std::weak_ptr<SaveAndUnmountFlows> flows_;
    Uuid volumeID_;
  };

  [[nodiscard]] static std::shared_ptr<SaveAndUnmountFlows> create();

  // The volume's entry, or none (logged, naming `who`) when a flow of this app already runs on it.
  [[nodiscard]] std::optional<Entry> begin(const Uuid& volumeID, std::string_view who);
  [[nodiscard]] bool isUnderWay(const Uuid& volumeID) const { return underWay_.contains(volumeID); }
  [[nodiscard]] const std::set<Uuid>& underWay() const { return underWay_; }

 private:
  SaveAndUnmountFlows() = default;

  std::set<Uuid> underWay_;
};

}  // namespace tolvane::app
