/*
 * Keeps the volume list in an SQLite file. Each operation takes the directory lock and opens a
 * connection of its own, so no database state is carried from one call to the next. Before the
 * list is read or written, the tables are made sure of and then migrated, in that order, because
 * the migrations keep their version in the metadata row. Changes to the list run in a transaction
 * that takes the write lock at its start and is rolled back on failure.
 */
#include "core/persistence/SQLite3VolumeRepository.h"

#include "core/errors/RepositoryError.h"
#include "core/persistence/AppSupportLocator.h"
#include "core/persistence/JSONToSQLite3Migrator.h"
#include "core/persistence/RepositoryDirectoryLock.h"
#include "core/persistence/RepositorySchema.h"
#include "core/persistence/SchemaMigrations.h"
#include "core/persistence/Sqlite3Connection.h"
#include "core/persistence/VolumeRows.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<Sqlite3Connection> openConnection(const fs::path& fileURL) {
  std::string error;
  auto connection = Sqlite3Connection::open(fileURL, error);
  if (!connection) throw RepositoryError::loadFailed("Cannot open database: " + error);
  repository_schema::applyConnectionSettings(*connection);
  return connection;
}

fs::path directoryOf(const fs::path& fileURL) {
  // A bare name such as `data.db` has an empty parent path and gives `.`, while `/a/data.db` gives
  // `/a`.
  return fileURL.parent_path().empty() ? fs::path(".") : fileURL.parent_path();
}

// Imports "repository.json" when it is there; then the caller's connection is replaced by a fresh
// one, so it sees the imported rows and schema from a clean state.
void importLegacyFile(std::unique_ptr<Sqlite3Connection>& connection, const fs::path& fileURL) {
  const fs::path legacy = directoryOf(fileURL) / JSONToSQLite3Migrator::kLegacyFilename;
  std::error_code error;
  // This overload returns false on an error as well, so a path that cannot be examined counts as
  // no legacy file.
  if (!fs::exists(legacy, error)) return;
  JSONToSQLite3Migrator(legacy, fileURL).runImport();
  // Closes the old connection before its replacement opens; if that opening throws, the caller is
  // left with a null pointer.
  connection.reset();
  connection = openConnection(fileURL);
}

// Ends whatever transaction is still open; nothing to do when none is.
struct RollbackAtExit {
  // Only a reference, so the guard must be declared after the connection's owner in order to be
  // destroyed before it.
  Sqlite3Connection& connection;
  ~RollbackAtExit() { connection.execIgnoringFailure("ROLLBACK"); }
};

}  // namespace

SQLite3VolumeRepository::SQLite3VolumeRepository() : SQLite3VolumeRepository(defaultFileURL()) {}

SQLite3VolumeRepository::SQLite3VolumeRepository(fs::path fileURL)
    : fileURL_(std::move(fileURL)), resourceDirectories_(SchemaMigrations::installedResourceDirectories()) {}

SQLite3VolumeRepository SQLite3VolumeRepository::atFile(fs::path fileURL) { return SQLite3VolumeRepository(std::move(fileURL)); }

SQLite3VolumeRepository SQLite3VolumeRepository::inDirectory(const fs::path& directory) {
  return SQLite3VolumeRepository(directory / defaultFilename);
}

const fs::path& SQLite3VolumeRepository::defaultDirectory() {
  // Worked out on the first call and kept for the life of the process; a later change of the root
  // directory has no effect here.
  static const fs::path directory = AppSupportLocator::rootDirectory();
  return directory;
}

const fs::path& SQLite3VolumeRepository::defaultFileURL() {
  static const fs::path file = defaultDirectory() / defaultFilename;
  return file;
}

// Leaves this repository as it is and returns a copy that looks for migration scripts in
// `directories`, in the order given.
SQLite3VolumeRepository SQLite3VolumeRepository::withResourceDirectories(std::vector<fs::path> directories) const {
  SQLite3VolumeRepository copy = *this;
  copy.resourceDirectories_ = std::move(directories);
  return copy;
}

VolumeRepository::Volumes SQLite3VolumeRepository::load() {
  // Declared before the connection and therefore destroyed after it: the connection closes while
  // the lock is still held.
  const RepositoryDirectoryLock lock(fileURL_);
  auto connection = openConnection(fileURL_);
  importLegacyFile(connection, fileURL_);
  repository_schema::ensureTables(*connection);
  SchemaMigrations(resourceDirectories_).run(*connection);
  return volume_rows::read(*connection).volumes;
}

void SQLite3VolumeRepository::save(const Volumes& volumes) {
  const RepositoryDirectoryLock lock(fileURL_);
  auto connection = openConnection(fileURL_);
  repository_schema::ensureTables(*connection);
  SchemaMigrations(resourceDirectories_).run(*connection);
  // IMMEDIATE takes the write lock now, so no other connection can change the kept options between
  // reading them and writing the list.
  repository_schema::execute(*connection, "BEGIN IMMEDIATE");
  try {
    volume_rows::write(*connection, volumes, volume_rows::readKeptOptions(*connection));
    repository_schema::execute(*connection, "COMMIT");
  } catch (...) {
    // Also reached when COMMIT itself fails. An error from the rollback is ignored so that the
    // caller gets the original exception.
    connection->execIgnoringFailure("ROLLBACK");
    throw;
  }
}

// Creates no tables and runs no migrations. A missing table, a missing row or a value that is not
// text gives none.
std::optional<Timestamp> SQLite3VolumeRepository::lastModifiedTimestamp() {
  const RepositoryDirectoryLock lock(fileURL_);
  auto connection = openConnection(fileURL_);
  auto query = connection->prepare("SELECT updated_at FROM repository_metadata WHERE id = 1");
  if (!query || query->step() != SQLITE_ROW || query->columnType(0) != SQLITE_TEXT) return std::nullopt;
  return parseIso8601(query->text(0));
}

// Holds the directory lock and the database write lock while `body` runs, so a `save` or
// `updateVolumes` called from `body` cannot complete.
void SQLite3VolumeRepository::withLockedVolumeList(const std::function<void(const Volumes&)>& body) {
  const RepositoryDirectoryLock lock(fileURL_);
  auto connection = openConnection(fileURL_);
  importLegacyFile(connection, fileURL_);
  repository_schema::ensureTables(*connection);
  SchemaMigrations(resourceDirectories_).run(*connection);
  repository_schema::execute(*connection, "BEGIN IMMEDIATE");
  // No COMMIT follows: the transaction serves only to keep other writers out, and the guard ends
  // it on return and on exception alike.
  const RollbackAtExit rollback{*connection};
  const auto rows = volume_rows::read(*connection);
  body(rows.volumes);
}

VolumeRepository::Volumes SQLite3VolumeRepository::updateVolumes(const Transform& transform) {
  const RepositoryDirectoryLock lock(fileURL_);
  auto connection = openConnection(fileURL_);
  importLegacyFile(connection, fileURL_);
  repository_schema::ensureTables(*connection);
  SchemaMigrations(resourceDirectories_).run(*connection);
  repository_schema::execute(*connection, "BEGIN IMMEDIATE");
  // Covers an exception from `transform`, the write or COMMIT. After a successful COMMIT its
  // ROLLBACK finds no transaction, and that error is ignored.
  const RollbackAtExit rollback{*connection};
  const auto rows = volume_rows::read(*connection);
  Volumes volumes = rows.volumes;
  transform(volumes);
  // An unchanged list is not written; the guard ends the transaction and the stored rows stay as
  // they were.
  if (volumes == rows.volumes) return volumes;
  volume_rows::write(*connection, volumes, rows.keptOptions);
  repository_schema::execute(*connection, "COMMIT");
  return volumes;
}

}  // namespace tolvane
