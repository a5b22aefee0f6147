/*
 * Moves the volumes of a legacy JSON file into the SQLite table and then deletes the file, whose
 * presence is the only sign that an import is due. Reading, decoding and inserting happen inside
 * one transaction, so a volume that fails to decode or insert leaves no rows of the others behind.
 * The file is unlinked only after the commit: a stop between the two repeats the import on the
 * next run instead of losing the volumes.
 */
#include "core/persistence/JSONToSQLite3Migrator.h"

#include "core/errors/RepositoryError.h"
#include "core/model/Volume.h"
#include "core/persistence/RepositorySchema.h"
#include "core/persistence/Sqlite3Connection.h"
#include "core/persistence/VolumeRows.h"
#include "util/DateTime.h"
#include "util/FileIO.h"
#include "util/StrictJson.h"
#include "util/SystemError.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInsertOrReplace =
    "INSERT OR REPLACE INTO volumes (id, size_value, size_unit, mount_path, custom_name, options_json, "
    "mount_path_bookmark, updated_at) VALUES (:id, :size_value, :size_unit, :mount_path, :custom_name, "
    ":options_json, :mount_path_bookmark, :updated_at)";

// The file's bytes; none when it no longer exists.
std::optional<std::string> readLegacyFile(const fs::path& path) {
  std::error_code error;
  auto content = readWholeFile(path, error);
  // A missing file is no error, since another process may have imported and unlinked it after the
  // caller's first check. Other failures throw, so that an unreadable file is not taken for a
  // finished import.
  if (!content && error != std::errc::no_such_file_or_directory) {
    throw RepositoryError::loadFailed("Cannot read " + path.string() + ": " + error.message());
  }
  return content;
}

// The "volumes" of the legacy object; "version" must be there and be an integer.
std::vector<Volume> decodeLegacyFile(const fs::path& path, const std::string& content) {
  try {
    const auto file = nlohmann::json::parse(content);
    (void)json::required<std::int64_t>(file, "version");
    const auto volumes = file.find("volumes");
    if (volumes == file.end() || volumes->is_null()) throw JsonShapeError("missing key volumes");
    if (!volumes->is_array()) throw JsonShapeError("volumes is not an array");
    std::vector<Volume> decoded;
    // One volume that does not decode fails the whole file, so no partial list reaches the
    // database. An empty array passes and gives an empty list.
    for (const auto& volume : *volumes) decoded.push_back(Volume::fromJson(volume));
    return decoded;
  } catch (const std::exception& error) {
    throw RepositoryError::loadFailed("Cannot decode " + path.string() + ": " + error.what());
  }
}

}  // namespace

// The time is taken once, here, so the rows of an import share one `updated_at` in whole seconds.
JSONToSQLite3Migrator::JSONToSQLite3Migrator(fs::path jsonURL, fs::path dbURL)
    : jsonURL_(std::move(jsonURL)),
      dbURL_(std::move(dbURL)),
      now_(iso8601WholeSeconds(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()))) {}

void JSONToSQLite3Migrator::runImport() const {
  std::error_code existsError;
  // A failing check also counts as "no file", and the database is then not opened.
  if (!fs::exists(jsonURL_, existsError)) return;

  std::string openError;
  const auto connection = Sqlite3Connection::open(dbURL_, openError);
  if (!connection) throw RepositoryError::saveFailed("Cannot open database: " + openError);
  // The same wait for another writer as the repository's own connections.
  repository_schema::applyConnectionSettings(*connection, /*busyTimeoutOnly=*/true);
  // Runs ahead of BEGIN, so the rollbacks below do not undo it.
  repository_schema::ensureTables(*connection);

  // One transaction, with the file looked at again once the write lock is held: of two processes
  // that both saw the file, the second finds it gone and imports nothing over newer rows.
  repository_schema::execute(*connection, "BEGIN IMMEDIATE");
  try {
    const auto content = readLegacyFile(jsonURL_);
    if (!content) {
      connection->execIgnoringFailure("ROLLBACK");
      return;
    }
    const std::vector<Volume> volumes = decodeLegacyFile(jsonURL_, *content);
    // Nothing to store: the rollback gives the write lock back, and the file stays where it is.
    if (volumes.empty()) {
      connection->execIgnoringFailure("ROLLBACK");
      return;
    }
    {
      // The enclosing block ends the statement's scope before COMMIT runs.
      auto insert = connection->prepare(kInsertOrReplace);
      if (!insert) throw RepositoryError::saveFailed(connection->errorMessage());
      for (const auto& volume : volumes) {
        const std::string id = volume.id().string();
        insert->bindText(":id", id);
        insert->bindInt64(":size_value", volume.size.value);
        insert->bindText(":size_unit", volume.size.unit == SizeUnit::GB ? "GB" : "MB");
        insert->bindText(":mount_path", volume.mountPath());
        // An empty name is stored as NULL, like an absent one. Both branches bind because SQLite's
        // own reset keeps bindings: without the NULL, a volume could take over the name of the one
        // before it.
        if (volume.customName && !volume.customName->empty()) {
          insert->bindText(":custom_name", *volume.customName);
        } else {
          insert->bindNull(":custom_name");
        }
        insert->bindText(":options_json", volume_rows::optionsText(volume.options));
        if (volume.mountPathBookmark) {
          insert->bindBlob(":mount_path_bookmark", *volume.mountPathBookmark);
        } else {
          insert->bindNull(":mount_path_bookmark");
        }
        insert->bindText(":updated_at", now_);
        if (insert->step() != SQLITE_DONE) {
          throw RepositoryError::saveFailed("SQL error migrating volume " + id + ": " + connection->errorMessage());
        }
        insert->reset();
      }
    }
    repository_schema::execute(*connection, "COMMIT");
  } catch (...) {
    // Also reached when COMMIT itself fails, which can leave the transaction open. A failing
    // ROLLBACK is ignored so that the caller gets the first error.
    connection->execIgnoringFailure("ROLLBACK");
    throw;
  }

  // The rows are already committed here, so this error means only that the file is still there;
  // the next run would import it again.
  if (::unlink(jsonURL_.c_str()) != 0 && errno != ENOENT) {
    throw RepositoryError::saveFailed("Cannot remove " + jsonURL_.string() + ": " +
                                      lastErrno().message());
  }
}

}  // namespace tolvane
