/*
 * Brings a database schema up to date by running numbered SQL scripts. `scripts` gathers them from
 * the first resource directory that has SQL files and sorts them; `run` skips versions up to the
 * one in the metadata row and applies the rest in ascending order. The scripts of a version and
 * its new number are committed together, so a failure leaves neither behind. The metadata row must
 * exist before `run`, as the version is stored by an UPDATE, which would otherwise change nothing.
 */
#include "core/persistence/SchemaMigrations.h"

#include "core/errors/RepositoryError.h"
#include "core/model/BuildSettings.h"
#include "core/persistence/RepositorySchema.h"
#include "util/DateTime.h"
#include "util/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <unistd.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> sqlFilesIn(const fs::path& directory) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::directory_iterator it(directory, error);
  // A directory that cannot be opened counts as empty, so `scripts` goes on to its next choice.
  if (error) return files;
  for (const auto& entry : it) {
    std::error_code typeError;
    if (entry.path().extension() == ".sql" && entry.is_regular_file(typeError)) files.push_back(entry.path());
  }
  return files;
}

std::string readScript(const fs::path& path) {
  std::error_code error;
  auto content = readWholeFile(path, error);
  if (!content) {
    // Returning empty text instead would look like a script without statements, and its version
    // would be recorded as applied.
    throw RepositoryError::saveFailed("Cannot read migration script " + path.string() + ": " + error.message());
  }
  return *std::move(content);
}

// Cuts at each `;` without parsing SQL, so scripts must have none inside a string literal, a
// comment or a trigger body. Pieces of white space alone are dropped.
std::vector<std::string> statementsOf(const std::string& script) {
  std::vector<std::string> statements;
  std::size_t start = 0;
  while (start <= script.size()) {
    std::size_t end = script.find(';', start);
    if (end == std::string::npos) end = script.size();
    std::string piece = script.substr(start, end - start);
    const auto first = piece.find_first_not_of(" \t\r\n\f\v");
    if (first != std::string::npos) {
      const auto last = piece.find_last_not_of(" \t\r\n\f\v");
      statements.push_back(piece.substr(first, last - first + 1));
    }
    // Steps past the semicolon, or past the end after the last piece: `A;B` has size 3, gives
    // pieces at 0 and 2, then `start` is 4 and the loop ends.
    start = end + 1;
  }
  return statements;
}

void rollback(Sqlite3Connection& connection) { connection.execIgnoringFailure("ROLLBACK"); }

}  // namespace

std::vector<fs::path> SchemaMigrations::installedResourceDirectories() {
  std::vector<fs::path> directories;
  std::error_code error;
  // The link to the running binary. For `/opt/x/bin/app` the places are `/opt/x/share/tolvane`,
  // then `/opt/x/bin/resources`; if the link cannot be read, only the directory set at build time
  // remains.
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    directories.push_back(executable.parent_path().parent_path() / "share" / "tolvane");
    directories.push_back(executable.parent_path() / "resources");
  }
  directories.emplace_back(std::string(EnvironmentVariables::RESOURCE_DIR));
  return directories;
}

// Reads the number before the first dash: `003-add.sql` gives 3 and `+4-x.sql` gives 4. `-5-x.sql`
// has an empty prefix and gives none, so a version is never negative.
std::optional<std::int64_t> SchemaMigrations::versionOfScriptName(const std::string& fileName) {
  const auto dash = fileName.find('-');
  if (dash == std::string::npos) return std::nullopt;
  std::string_view prefix(fileName.data(), dash);
  if (!prefix.empty() && prefix.front() == '+') prefix.remove_prefix(1);
  if (prefix.empty()) return std::nullopt;
  std::int64_t version = 0;
  const auto [end, error] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), version);
  // Parsing stops at a non-digit without an error, so `3a` is caught only by the end check; a
  // number too large for 64 bits sets the error.
  if (error != std::errc() || end != prefix.data() + prefix.size()) return std::nullopt;
  return version;
}

std::vector<SchemaMigrations::Script> SchemaMigrations::scripts() const {
  std::vector<fs::path> files;
  // Directories are not merged: the first one with SQL files is used alone, and its `migrations`
  // subfolder goes before its own files.
  for (const auto& directory : resourceDirectories_) {
    files = sqlFilesIn(directory / "migrations");
    if (files.empty()) files = sqlFilesIn(directory);
    if (!files.empty()) break;
  }
  std::vector<Script> scripts;
  for (const auto& file : files) {
    if (const auto version = versionOfScriptName(file.filename().string())) scripts.push_back({*version, file});
  }
  // Versions compare as numbers, so 10 follows 9. The file name settles ties, which keeps the
  // order independent of the directory listing.
  std::sort(scripts.begin(), scripts.end(), [](const Script& a, const Script& b) {
    return a.version != b.version ? a.version < b.version : a.path.filename() < b.path.filename();
  });
  return scripts;
}

std::int64_t SchemaMigrations::currentVersion(Sqlite3Connection& connection) {
  auto query = connection.prepare("SELECT schema_version FROM repository_metadata WHERE id = 1");
  // An unreadable, missing or non-integer version counts as 0, so scripts from version 1 up are
  // due.
  if (!query || query->step() != SQLITE_ROW || query->columnType(0) != SQLITE_INTEGER) return 0;
  return query->int64(0);
}

void SchemaMigrations::run(Sqlite3Connection& connection) const {
  const std::vector<Script> all = scripts();
  if (all.empty()) return;
  const std::int64_t versionBefore = currentVersion(connection);
  // Scripts of one version run together, in name order, in one transaction.
  for (auto group = all.begin(); group != all.end();) {
    const std::int64_t version = group->version;
    auto groupEnd = group;
    while (groupEnd != all.end() && groupEnd->version == version) ++groupEnd;
    const auto first = group;
    // Advanced before the checks, so that each `continue` below goes on with the next group.
    group = groupEnd;
    if (version <= versionBefore) continue;

    // Stands outside the `try`: when the write lock is not granted, there is no transaction to
    // roll back.
    repository_schema::execute(connection, "BEGIN IMMEDIATE");
    try {
      // Another process may have applied it while this one waited for the write lock.
      if (version <= currentVersion(connection)) {
        rollback(connection);
        continue;
      }
      for (auto script = first; script != groupEnd; ++script) {
        // Scripts must not contain BEGIN or COMMIT, as they run inside the transaction opened
        // above. An unreadable script throws here and undoes the statements already run for this
        // version.
        for (const auto& statement : statementsOf(readScript(script->path))) {
          repository_schema::execute(connection, statement);
        }
      }
      const std::string stamp = iso8601String(nowTimestamp());
      repository_schema::execute(
          connection,
          "UPDATE repository_metadata SET schema_version = " + std::to_string(version) + ", updated_at = :updated_at",
          [&](Sqlite3Statement& update) { update.bindText(":updated_at", stamp); });
      repository_schema::execute(connection, "COMMIT");
    } catch (...) {
      // Versions committed earlier in this run stay. If 4 succeeded and 5 fails, the database
      // remains at 4 and the next run starts with 5.
      rollback(connection);
      throw;
    }
  }
}

}  // namespace tolvane
