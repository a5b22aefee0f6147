/*
 * Runs single SQL statements and prepares a database for use: connection settings, the tables and
 * the first metadata row. A failing `execute` throws a `RepositoryError`, while a setting that
 * cannot be applied is passed over.
 */
#include "core/persistence/RepositorySchema.h"

#include "core/errors/RepositoryError.h"
#include "util/DateTime.h"

namespace tolvane::repository_schema {

void execute(Sqlite3Connection& connection, std::string_view sql, const Binder& binder) {
  auto statement = connection.prepare(sql);
  if (!statement) throw RepositoryError::saveFailed(connection.errorMessage());
  if (binder) binder(*statement);
  // Suits only statements without result rows: a step that yields a row is not `SQLITE_DONE` and
  // throws too.
  if (statement->step() != SQLITE_DONE) throw RepositoryError::saveFailed("SQL error: " + connection.errorMessage());
}

void ensureTables(Sqlite3Connection& connection) {
  execute(connection, kCreateMetadataTable);
  execute(connection, kCreateVolumesTable);
  {
    // The inner scope destroys the count statement before the insert below runs.
    auto count = connection.prepare("SELECT COUNT(*) FROM repository_metadata");
    if (!count || count->step() != SQLITE_ROW) return;  // unreadable count: nothing inserted
    if (count->int64(0) != 0) return;
  }
  const std::string stamp = iso8601String(nowTimestamp());
  execute(connection, kInsertMetadataRow, [&](Sqlite3Statement& insert) { insert.bindText(":updated_at", stamp); });
}

void applyConnectionSettings(Sqlite3Connection& connection, bool busyTimeoutOnly) {
  connection.execIgnoringFailure("PRAGMA busy_timeout=1000");
  if (!busyTimeoutOnly) connection.execIgnoringFailure("PRAGMA journal_mode=WAL");
}

}  // namespace tolvane::repository_schema
