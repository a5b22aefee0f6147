#pragma once

#include "util/DateTime.h"
#include "util/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The program that writes a marker: its name, process id and version.
struct ProcessIdentity {
  std::string process;
  std::int32_t pid = 0;
  std::optional<std::string> appVersion;

  bool operator==(const ProcessIdentity&) const = default;

  // This process: its short program name, its pid and the version the build stamped into it.
  [[nodiscard]] static ProcessIdentity current();
};

// The marker a save or restore writes into the support container before it starts
// ("save-pending.json", "restore-pending.json", "fill-pending.json") and removes when it is done; a marker still on
// disk shows an operation that did not finish, and `failure` says why when it failed.
class PendingSyncMarker {
 public:
  static constexpr std::int64_t kSchemaVersion = 2;

  // fillVolume: a fresh volume is being filled from the saved copy; until that is done its content
  // is incomplete and must never be saved over the saved copy.
  // copyBack: a save on unmount completed and the volume was unmounted; the saved copy is being
  // copied back into the folder, which until then is older than it.
  enum class Sync { save, importFolder, restore, fillVolume, copyBack };
  enum class Trigger { periodic, unmount, mount };

  struct Failure {
    Seconds at;
    std::optional<std::string> stderrExcerpt;

    bool operator==(const Failure&) const = default;

    // The head of a failed transfer's standard error as it goes into a marker: at most the first
    // 2048 bytes, and none when that head is not valid UTF-8 (a cut inside a character included).
    // No bytes give none; empty bytes give an empty excerpt.
    [[nodiscard]] static std::optional<std::string> excerpt(std::optional<std::string_view> stderrBytes);
    // The note for an operation that failed with `error` at `at`: the excerpt of the standard
    // error a SyncError carries (whatever its case), none for every other error.
    [[nodiscard]] static Failure of(const std::exception_ptr& error, Seconds at);
  };

  static constexpr std::size_t kExcerptLimit = 2048;

  // A marker of this process (schema version 2, process, pid and version from `ProcessIdentity`).
  PendingSyncMarker(Uuid operationID, Uuid volumeID, std::string volumeName, Sync sync, Trigger trigger,
                    Seconds startedAt, std::optional<Failure> failure);
  // The same with the writer given (tests; markers read from files).
  PendingSyncMarker(Uuid operationID, Uuid volumeID, std::string volumeName, Sync sync, Trigger trigger,
                    Seconds startedAt, std::optional<Failure> failure, ProcessIdentity writer,
                    std::int64_t schemaVersion = kSchemaVersion);

  [[nodiscard]] std::int64_t schemaVersion() const { return schemaVersion_; }
  [[nodiscard]] const Uuid& operationID() const { return operationID_; }
  [[nodiscard]] const Uuid& volumeID() const { return volumeID_; }
  [[nodiscard]] const std::string& volumeName() const { return volumeName_; }
  [[nodiscard]] Sync sync() const { return sync_; }
  [[nodiscard]] Trigger trigger() const { return trigger_; }
  [[nodiscard]] const std::string& process() const { return writer_.process; }
  [[nodiscard]] std::int32_t pid() const { return writer_.pid; }
  [[nodiscard]] const std::optional<std::string>& appVersion() const { return writer_.appVersion; }
  [[nodiscard]] Seconds startedAt() const { return startedAt_; }

  // The one field that changes after construction.
  std::optional<Failure> failure;

  bool operator==(const PendingSyncMarker&) const = default;

  // Absent optional fields are left out, never written as null.
  [[nodiscard]] nlohmann::json toJson() const;
  // Throws when a required key is missing, a value has the wrong type, a UUID or date text is not
  // in its form (a date with a fraction included), a pid does not fit 32 bits, or a sync or trigger
  // text is not one of its raw values. Unknown keys are ignored; schemaVersion is not checked.
  [[nodiscard]] static PendingSyncMarker fromJson(const nlohmann::json& object);

 private:
  std::int64_t schemaVersion_;
  Uuid operationID_;
  Uuid volumeID_;
  std::string volumeName_;
  Sync sync_;
  Trigger trigger_;
  ProcessIdentity writer_;
  Seconds startedAt_;
};

[[nodiscard]] std::string_view rawValue(PendingSyncMarker::Sync sync);
[[nodiscard]] std::string_view rawValue(PendingSyncMarker::Trigger trigger);

}  // namespace tolvane
