#pragma once

#include "util/DateTime.h"
#include "util/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class Volume;

// What a save to a remote store leaves beside the content it uploaded, as the object
// ".tolvane-save.json" at the top of the volume's bucket path: which volume saved there, and
// when. A later setup of a remote on that path recognises the volume's own earlier saves by it.
// No transfer carries it (it is never content of a volume).
class RemoteSaveRecord {
 public:
  static constexpr std::int64_t kSchemaVersion = 1;
  static constexpr std::string_view kObjectName = ".tolvane-save.json";

  RemoteSaveRecord(Uuid volumeID, std::string volumeName, Seconds savedAt, std::int64_t schemaVersion = kSchemaVersion);
  RemoteSaveRecord(const Volume& volume, Seconds savedAt);

  [[nodiscard]] std::int64_t schemaVersion() const { return schemaVersion_; }
  [[nodiscard]] const Uuid& volumeID() const { return volumeID_; }
  [[nodiscard]] const std::string& volumeName() const { return volumeName_; }
  [[nodiscard]] Seconds savedAt() const { return savedAt_; }

  bool operator==(const RemoteSaveRecord&) const = default;

  [[nodiscard]] nlohmann::json toJson() const;
  // Throws when a required key is missing or a value is not in its form. Unknown keys are ignored.
  [[nodiscard]] static RemoteSaveRecord fromJson(const nlohmann::json& object);
  // The record in `text` (the object's bytes); none when they are not one.
  [[nodiscard]] static std::optional<RemoteSaveRecord> parse(std::string_view text);

 private:
  std::int64_t schemaVersion_;
  Uuid volumeID_;
  std::string volumeName_;
  Seconds savedAt_;
};

}  // namespace tolvane
