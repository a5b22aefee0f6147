/*
 * Describes why a volume could not be mounted, or was found unmounted, as one variant case with
 * the data its message and telemetry need. Callers build an error through the static factories or
 * through fromHelperError(), which alone attaches a cause, and read it back through value(),
 * caseName() or the description. The sentence is made at construction, and no method here changes
 * the case afterwards.
 */
#pragma once

#include "core/errors/HelperError.h"
#include "core/errors/PathValidationError.h"
#include "core/model/ClaimRole.h"
#include "util/ErrorCause.h"
#include "util/DateTime.h"
#include "observability/TolvaneError.h"

#include <cstdint>
#include <variant>

namespace tolvane {

// Failure of mounting a volume.
class MountError final : public TolvaneError, public HasErrorCause {
 public:
  // `kName` in each case struct is spelled like the factory that makes it. The defaulted
  // comparisons are needed too: comparing two variants calls the one of the held alternative.
  struct InvalidPath {
    static constexpr std::string_view kName = "invalidPath";
    PathValidationError error;
    bool operator==(const InvalidPath&) const = default;
  };
  struct FullDiskAccessRequired {
    static constexpr std::string_view kName = "fullDiskAccessRequired";
    // Kept for code that inspects the case; it appears neither in the sentence nor in the
    // telemetry.
    std::string path;
    bool operator==(const FullDiskAccessRequired&) const = default;
  };
  struct HelperRefused {
    static constexpr std::string_view kName = "helperRefused";
    std::string message;
    bool operator==(const HelperRefused&) const = default;
  };
  struct MountFailed {
    static constexpr std::string_view kName = "mountFailed";
    std::string reason;
    bool operator==(const MountFailed&) const = default;
  };
  struct FolderTooLarge {
    static constexpr std::string_view kName = "folderTooLarge";
    std::string path;
    // Both sizes go into the sentence, where the folder's size also serves as the least size to
    // resize the volume to. Nothing here checks that `folderBytes` is the larger one.
    std::int64_t folderBytes = 0;
    std::int64_t capacity = 0;
    bool operator==(const FolderTooLarge&) const = default;
  };
  struct ExternalUnmountWithDataLoss {
    static constexpr std::string_view kName = "externalUnmountWithDataLoss";
    Timestamp unmountedAt;
    // Empty when there was no save: the sentence then names no date, while telemetry still sends
    // the "last_sync_at" key with an empty value.
    std::optional<Timestamp> lastSyncDate;
    // Chooses between two sentences: true says that files may be missing or older, false that only
    // changes made after the last save are lost.
    bool snapshotIncomplete = false;
    bool operator==(const ExternalUnmountWithDataLoss&) const = default;
  };
  struct VolumeBusy {
    static constexpr std::string_view kName = "volumeBusy";
    // Empty when the holder is not known; the sentence then says "Another Tolvane process" and
    // telemetry sends "unknown".
    std::optional<ClaimRole> holder;
    bool operator==(const VolumeBusy&) const = default;
  };
  using Case = std::variant<InvalidPath, FullDiskAccessRequired, HelperRefused, MountFailed, FolderTooLarge,
                            ExternalUnmountWithDataLoss, VolumeBusy>;

  // Takes a case directly and records no cause; the factories below go through it.
  explicit MountError(Case value);

  [[nodiscard]] static MountError invalidPath(PathValidationError error) { return MountError(InvalidPath{std::move(error)}); }
  [[nodiscard]] static MountError fullDiskAccessRequired(std::string path) {
    return MountError(FullDiskAccessRequired{std::move(path)});
  }
  [[nodiscard]] static MountError helperRefused(std::string message) { return MountError(HelperRefused{std::move(message)}); }
  [[nodiscard]] static MountError mountFailed(std::string reason) { return MountError(MountFailed{std::move(reason)}); }
  // Folder size first, then capacity: both are 64-bit integers, so swapped arguments would compile
  // and give a false message.
  [[nodiscard]] static MountError folderTooLarge(std::string path, std::int64_t folderBytes, std::int64_t capacity) {
    return MountError(FolderTooLarge{std::move(path), folderBytes, capacity});
  }
  [[nodiscard]] static MountError externalUnmountWithDataLoss(Timestamp unmountedAt, std::optional<Timestamp> lastSyncDate,
                                                              bool snapshotIncomplete) {
    return MountError(ExternalUnmountWithDataLoss{unmountedAt, lastSyncDate, snapshotIncomplete});
  }
  [[nodiscard]] static MountError volumeBusy(std::optional<ClaimRole> holder) { return MountError(VolumeBusy{holder}); }

  // fullDiskAccessRequired → fullDiskAccessRequired(path); reservedLocation → invalidPath(reservedLocation);
  // helperRefused → helperRefused(message); transportFailure → mountFailed(message).
  [[nodiscard]] static MountError fromHelperError(const HelperError& error, std::string path);

  // The reference points into this error and is valid only as long as the error is.
  [[nodiscard]] const Case& value() const { return value_; }

  // Holds a value for every case, as it copies the text set by the constructor.
  [[nodiscard]] std::optional<std::string> errorDescription() const override { return std::string(what()); }
  [[nodiscard]] std::optional<TelemetryProperties> telemetryProperties() const override;
  [[nodiscard]] std::string_view typeName() const override { return "MountError"; }
  [[nodiscard]] std::string_view caseName() const override;

  // Compares the case and its data but not the cause: an error from fromHelperError() equals one
  // made by the factory with the same message.
  bool operator==(const MountError& other) const { return value_ == other.value_; }

 private:
  // Keeps `cause`: the helper's error a mount error was made from (an unreachable helper stays
  // recognisable, for the tool's exit status).
  MountError(Case value, std::exception_ptr cause);

  Case value_;
};

}  // namespace tolvane
