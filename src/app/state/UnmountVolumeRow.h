#pragma once

#include "async/Property.h"
#include "core/model/SaveSyncStage.h"
#include "core/model/Volume.h"
#include "util/Uuid.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::app {

// Where one volume of the unmount or quit sheet stands.
class UnmountVolumeRowPhase {
 public:
  enum class Kind {
    savingSnapshotToStorage,
    savedToStorage,
    failedToSave,
    stillMounting,
    notMounted,
    awaitingHolders,
    released,
    queuedForUnmount,
    // Another program (the tool, the helper's save job) holds the volume's claim and saves it: the
    // app leaves it to that program, and quitting loses nothing.
    beingSavedElsewhere,
  };

  // A save in progress: `fraction` done overall (none while the runtime reports none), `bytes`
  // transferred so far, and its stage.
  [[nodiscard]] static UnmountVolumeRowPhase savingSnapshotToStorage(std::optional<double> fraction, std::int64_t bytes,
                                                                     SaveSyncStage stage);
  [[nodiscard]] static UnmountVolumeRowPhase savedToStorage(std::int64_t bytes);
  // `isHard`: the save failed; otherwise it only partly succeeded.
  [[nodiscard]] static UnmountVolumeRowPhase failedToSave(std::string message, bool isHard);
  // Its restore was still running when the quit sheet opened.
  [[nodiscard]] static UnmountVolumeRowPhase stillMounting() { return UnmountVolumeRowPhase(Kind::stillMounting); }
  [[nodiscard]] static UnmountVolumeRowPhase notMounted() { return UnmountVolumeRowPhase(Kind::notMounted); }
  [[nodiscard]] static UnmountVolumeRowPhase awaitingHolders() { return UnmountVolumeRowPhase(Kind::awaitingHolders); }
  // No holder is left; it waits out the ready beat.
  [[nodiscard]] static UnmountVolumeRowPhase released() { return UnmountVolumeRowPhase(Kind::released); }
  [[nodiscard]] static UnmountVolumeRowPhase queuedForUnmount() { return UnmountVolumeRowPhase(Kind::queuedForUnmount); }
  // `message` names the program that saves it.
  [[nodiscard]] static UnmountVolumeRowPhase beingSavedElsewhere(std::string message);

  [[nodiscard]] Kind kind() const { return kind_; }
  // The values of the case; the others' read as their defaults.
  [[nodiscard]] const std::optional<double>& fraction() const { return fraction_; }
  [[nodiscard]] std::int64_t bytes() const { return bytes_; }
  [[nodiscard]] SaveSyncStage stage() const { return stage_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] bool isHard() const { return isHard_; }

  // The case and every value it carries; a fraction of none equals only none, values compare as
  // numbers.
  friend bool operator==(const UnmountVolumeRowPhase&, const UnmountVolumeRowPhase&) = default;

 private:
  explicit UnmountVolumeRowPhase(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<double> fraction_;
  std::int64_t bytes_ = 0;
  SaveSyncStage stage_ = SaveSyncStage::saving;
  std::string message_;
  bool isHard_ = false;
};

// One volume of the unmount or quit sheet.
class UnmountVolumeRow {
 public:
  UnmountVolumeRow(Uuid id, std::string volumeName, std::string mountPath, UnmountVolumeRowPhase phase)
      : id(id), volumeName(std::move(volumeName)), mountPath(std::move(mountPath)), phase(std::move(phase)) {}
  // The volume's name and path as they are now.
  UnmountVolumeRow(const Volume& volume, UnmountVolumeRowPhase phase)
      : UnmountVolumeRow(volume.id(), volume.name(), volume.mountPath(), std::move(phase)) {}

  const Uuid id;  // the volume's
  const std::string volumeName;
  const std::string mountPath;
  // An equal phase is stored without telling anyone.
  async::Property<UnmountVolumeRowPhase> phase;
};

}  // namespace tolvane::app
