#pragma once

#include "core/persistence/Sqlite3Connection.h"

#include <functional>
#include <string_view>

namespace tolvane::repository_schema {

// The version a newly created database starts at; migration scripts raise it.
inline constexpr int kInitialSchemaVersion = 4;

inline constexpr std::string_view kCreateMetadataTable =
    "CREATE TABLE IF NOT EXISTS repository_metadata ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), "
    "schema_version INTEGER NOT NULL, "
    "updated_at TEXT NOT NULL)";

inline constexpr std::string_view kCreateVolumesTable =
    "CREATE TABLE IF NOT EXISTS volumes ("
    "id TEXT PRIMARY KEY, "
    "size_value INTEGER NOT NULL, "
    "size_unit TEXT NOT NULL, "
    "mount_path TEXT NOT NULL, "
    "custom_name TEXT, "
    "options_json TEXT NOT NULL, "
    "mount_path_bookmark BLOB, "
    "unmounted_at TEXT, "
    "mounted_at TEXT, "
    "updated_at TEXT NOT NULL)";

// Two processes may both find the table empty on first use; the loser's insert is then a no-op.
inline constexpr std::string_view kInsertMetadataRow =
    "INSERT OR IGNORE INTO repository_metadata (id, schema_version, updated_at) VALUES (1, 4, :updated_at)";

using Binder = std::function<void(Sqlite3Statement&)>;

// Prepares the first statement of `sql`, binds, steps once. A failing prepare throws
// RepositoryError.saveFailed with SQLite's message; a step that does not finish throws
// saveFailed "SQL error: " + message (SQLite's busy error after the time-out included).
void execute(Sqlite3Connection& connection, std::string_view sql, const Binder& binder = {});

// Creates both tables when missing and the metadata row when the table is empty.
void ensureTables(Sqlite3Connection& connection);

// Runs "PRAGMA busy_timeout=1000" and, unless `busyTimeoutOnly`, "PRAGMA journal_mode=WAL";
// their failures are ignored.
void applyConnectionSettings(Sqlite3Connection& connection, bool busyTimeoutOnly = false);

}  // namespace tolvane::repository_schema
