/*
 * Converts the marker of a sync to JSON and back, together with the process that wrote it and an
 * optional note of a failure. A new marker is stamped with the current process, while one read
 * from JSON keeps the stored writer and schema version. The texts of `rawValue` are the file
 * format for the enums: changing one makes existing files unreadable for that case, and a new case
 * needs both its text and an entry in the tables of `fromJson`.
 */
#include "core/persistence/PendingSyncMarker.h"

#include "core/errors/SyncError.h"
#include "core/model/BuildSettings.h"
#include "core/persistence/RecordJson.h"
#include "util/ErrorCause.h"
#include "util/Utf8.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <limits>

namespace tolvane {

using Sync = PendingSyncMarker::Sync;
using Trigger = PendingSyncMarker::Trigger;

std::string_view rawValue(Sync sync) {
  // There is no default label, so the compiler can warn about a case without a text. The return
  // after the switch serves only values outside the enumerators.
  switch (sync) {
    case Sync::save: return "save";
    case Sync::importFolder: return "importFolder";
    case Sync::restore: return "restore";
    case Sync::fillVolume: return "fillVolume";
    case Sync::copyBack: return "copyBack";
  }
  return "save";
}

std::string_view rawValue(Trigger trigger) {
  switch (trigger) {
    case Trigger::periodic: return "periodic";
    case Trigger::unmount: return "unmount";
    case Trigger::mount: return "mount";
  }
  return "periodic";
}

ProcessIdentity ProcessIdentity::current() {
  std::optional<std::string> version;
  // An empty version counts as none, which keeps "appVersion" out of the JSON.
  if (!EnvironmentVariables::VERSION.empty()) version = std::string(EnvironmentVariables::VERSION);
  return {program_invocation_short_name, static_cast<std::int32_t>(::getpid()), std::move(version)};
}

std::optional<std::string> PendingSyncMarker::Failure::excerpt(std::optional<std::string_view> stderrBytes) {
  if (!stderrBytes) return std::nullopt;
  // The limit counts bytes and may split a character, in which case the result is none. With a
  // limit of 4, "abcé" takes 5 bytes and would be cut after the first byte of "é". Invalid text
  // must not get into the marker, because the strict JSON encoder would then refuse the whole
  // record.
  const std::string_view head = stderrBytes->substr(0, kExcerptLimit);
  if (!isValidUtf8(head)) return std::nullopt;
  return std::string(head);
}

PendingSyncMarker::Failure PendingSyncMarker::Failure::of(const std::exception_ptr& error, Seconds at) {
  const auto* syncError = errorAs<SyncError>(error);
  // Other kinds of error carry no stderr here, so only the time is noted.
  if (syncError == nullptr) return {at, std::nullopt};
  const auto bytes = syncError->stderrData();
  return {at, bytes ? excerpt(std::string_view(*bytes)) : std::nullopt};
}

// For a marker made by this process; the schema version comes from the default argument of the
// constructor it delegates to.
PendingSyncMarker::PendingSyncMarker(Uuid operationID, Uuid volumeID, std::string volumeName, Sync sync,
                                     Trigger trigger, Seconds startedAt, std::optional<Failure> failure)
    : PendingSyncMarker(operationID, volumeID, std::move(volumeName), sync, trigger, startedAt, std::move(failure),
                        ProcessIdentity::current()) {}

// In `failure(std::move(failure))` the inner name is the parameter, which hides the member of the
// same name.
PendingSyncMarker::PendingSyncMarker(Uuid operationID, Uuid volumeID, std::string volumeName, Sync sync,
                                     Trigger trigger, Seconds startedAt, std::optional<Failure> failure,
                                     ProcessIdentity writer, std::int64_t schemaVersion)
    : failure(std::move(failure)),
      schemaVersion_(schemaVersion),
      operationID_(operationID),
      volumeID_(volumeID),
      volumeName_(std::move(volumeName)),
      sync_(sync),
      trigger_(trigger),
      writer_(std::move(writer)),
      startedAt_(startedAt) {}

nlohmann::json PendingSyncMarker::toJson() const {
  nlohmann::json object = {
      {"schemaVersion", schemaVersion_},
      {"operationID", operationID_.string()},
      {"volumeID", volumeID_.string()},
      {"volumeName", volumeName_},
      {"sync", rawValue(sync_)},
      {"trigger", rawValue(trigger_)},
      {"process", writer_.process},
      {"pid", writer_.pid},
      {"startedAt", iso8601WholeSeconds(startedAt_)},
  };
  // Absent optional values are left out instead of written as null; `fromJson` takes a missing
  // "failure" as none.
  if (writer_.appVersion) object["appVersion"] = *writer_.appVersion;
  if (failure) {
    nlohmann::json note = {{"at", iso8601WholeSeconds(failure->at)}};
    if (failure->stderrExcerpt) note["stderrExcerpt"] = *failure->stderrExcerpt;
    object["failure"] = std::move(note);
  }
  return object;
}

PendingSyncMarker PendingSyncMarker::fromJson(const nlohmann::json& object) {
  // These tables list the cases a reader accepts. One left out would still be written by `toJson`
  // but could not be matched here.
  static constexpr Sync kSyncs[] = {Sync::save, Sync::importFolder, Sync::restore, Sync::fillVolume,
                                     Sync::copyBack};
  static constexpr Trigger kTriggers[] = {Trigger::periodic, Trigger::unmount, Trigger::mount};
  const auto schemaVersion = json::required<std::int64_t>(object, "schemaVersion");
  const Uuid operationID = record_json::requiredUuid(object, "operationID");
  const Uuid volumeID = record_json::requiredUuid(object, "volumeID");
  auto volumeName = json::required<std::string>(object, "volumeName");
  const Sync sync = record_json::requiredCase(object, "sync", kSyncs);
  const Trigger trigger = record_json::requiredCase(object, "trigger", kTriggers);
  ProcessIdentity writer;
  writer.process = json::required<std::string>(object, "process");
  // Read as 64 bits and checked before narrowing, so that a value too large is refused instead of
  // wrapped: 4294967297 would otherwise become pid 1.
  const auto pid = json::required<std::int64_t>(object, "pid");
  if (pid < std::numeric_limits<std::int32_t>::min() || pid > std::numeric_limits<std::int32_t>::max()) {
    throw JsonShapeError("pid is out of range");
  }
  writer.pid = static_cast<std::int32_t>(pid);
  writer.appVersion = json::optional<std::string>(object, "appVersion");
  const Seconds startedAt = record_json::requiredDate(object, "startedAt");
  std::optional<Failure> failure;
  // A null note reads as no failure. Once there is a note, its "at" is required, while the excerpt
  // may be missing.
  if (const auto it = object.find("failure"); it != object.end() && !it->is_null()) {
    failure = Failure{record_json::requiredDate(*it, "at"), json::optional<std::string>(*it, "stderrExcerpt")};
  }
  // Passing the writer and version selects the full constructor; the shorter one would replace the
  // stored process with the reader's own.
  return {operationID, volumeID,          std::move(volumeName), sync,         trigger,
          startedAt,   std::move(failure), std::move(writer),     schemaVersion};
}

}  // namespace tolvane
