#pragma once

#include "core/model/Volume.h"
#include "core/persistence/Sqlite3Connection.h"

#include <map>
#include <string>
#include <vector>

namespace tolvane::volume_rows {

// Stored options texts that did not decode, by volume id. Such a volume loads with the default
// options; its text is written back unchanged for as long as its options stay the defaults, so a
// save made from that load does not silently reset the user's settings.
using KeptOptions = std::map<Uuid, std::string>;

struct Rows {
  std::vector<Volume> volumes;
  KeptOptions keptOptions;
};

// "SELECT id, size_value, ... FROM volumes ORDER BY rowid". Throws RepositoryError.loadFailed for a
// failing query, an id that is not a UUID or an unknown size unit. Logs a warning naming each
// volume whose options text does not decode.
[[nodiscard]] Rows read(Sqlite3Connection& connection);

// The undecodable options texts now stored, without reading whole rows (for `save`, which has no
// read of its own). Rows it cannot make sense of are left out.
[[nodiscard]] KeptOptions readKeptOptions(Sqlite3Connection& connection);

// "DELETE FROM volumes", one insert per volume in list order, then the metadata stamp, all with one
// time stamp. Throws RepositoryError.saveFailed. Runs inside the caller's transaction.
void write(Sqlite3Connection& connection, const std::vector<Volume>& volumes, const KeptOptions& keptOptions);

// The options as stored: JSON, pretty-printed with sorted keys; "{}" when encoding fails.
[[nodiscard]] std::string optionsText(const VolumeOptions& options);

}  // namespace tolvane::volume_rows
