#pragma once

#include "usecases/VolumeRuntimeStoring.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tolvane {

// The process's one runtime store: nothing is persisted, a new process starts empty. It has no
// lock: every user calls it from the one thread that owns the use cases' state (the main thread),
// and observers are told before and after each change on that thread.
class VolumeRuntimeStore final : public VolumeRuntimeStoring {
 public:
  using Runtimes = std::map<Uuid, VolumeRuntime>;
  enum class Change { willChange, didChange };
  using Observer = std::function<void(Change)>;

  // Stops the observation when it goes away.
  class Observation {
   public:
    Observation() = default;
    Observation(Observation&&) noexcept = default;
    Observation& operator=(Observation&&) noexcept = default;
    ~Observation() { cancel(); }
    void cancel();

   private:
    friend class VolumeRuntimeStore;
    Observation(std::weak_ptr<std::map<std::uint64_t, Observer>> observers, std::uint64_t id)
        : observers_(std::move(observers)), id_(id) {}
    std::weak_ptr<std::map<std::uint64_t, Observer>> observers_;
    std::uint64_t id_ = 0;
  };

  VolumeRuntimeStore() = default;
  VolumeRuntimeStore(const VolumeRuntimeStore&) = delete;
  VolumeRuntimeStore& operator=(const VolumeRuntimeStore&) = delete;

  // Notifies observers every time, even when the mutation changed nothing.
  void update(const Uuid& volumeId, const std::function<void(VolumeRuntime&)>& mutation) override;
  [[nodiscard]] VolumeRuntime runtime(const Uuid& volumeId) const override;
  // Notifies observers even when there was no record.
  void remove(const Uuid& volumeId) override;
  // Replaces the volume's record; notifies observers.
  void set(const Uuid& volumeId, VolumeRuntime runtime);

  [[nodiscard]] const Runtimes& runtimes() const { return runtimes_; }
  // Replaces the whole map; a map equal to the current one is stored without notifying anybody.
  void setRuntimes(Runtimes runtimes);

  [[nodiscard]] Observation observe(Observer observer);

 private:
  // Tells every observer before and after `body` runs.
  template <typename Body>
  void change(Body&& body);

  Runtimes runtimes_;
  std::shared_ptr<std::map<std::uint64_t, Observer>> observers_ = std::make_shared<std::map<std::uint64_t, Observer>>();
  std::uint64_t nextObserverId_ = 1;
};

}  // namespace tolvane
