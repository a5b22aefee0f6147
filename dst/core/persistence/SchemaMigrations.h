#pragma once

#include "core/persistence/Sqlite3Connection.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// The numbered SQL scripts that raise the repository's schema version, read from the installed
// resources ("migrations/<version>-<text>.sql").
class SchemaMigrations {
 public:
  struct Script {
    std::int64_t version;
    std::filesystem::path path;
  };

  // Scripts are looked for in each resource directory in turn: "*.sql" in its "migrations"
  // subfolder, else "*.sql" at its top level. The first directory with any wins.
  explicit SchemaMigrations(std::vector<std::filesystem::path> resourceDirectories)
      : resourceDirectories_(std::move(resourceDirectories)) {}

  // The installed resource directories of this program, found from its executable:
  // "<exe dir>/../share/tolvane", "<exe dir>/resources", then the configured install location.
  [[nodiscard]] static std::vector<std::filesystem::path> installedResourceDirectories();

  // The version in a script's file name: the decimal text before the first "-" (a leading "+"
  // allowed). None for a name without "-" or with anything else before it.
  [[nodiscard]] static std::optional<std::int64_t> versionOfScriptName(const std::string& fileName);

  // Every usable script, ascending by version (then by name).
  [[nodiscard]] std::vector<Script> scripts() const;

  // Applies every script numbered above the current version. Each script and the version update
  // run in one BEGIN IMMEDIATE transaction that reads the version again first, so two processes
  // never apply one script twice and a failed script leaves nothing behind. Throws RepositoryError.
  void run(Sqlite3Connection& connection) const;

  // "SELECT schema_version ..."; 0 when missing, unreadable or not an integer.
  [[nodiscard]] static std::int64_t currentVersion(Sqlite3Connection& connection);

 private:
  std::vector<std::filesystem::path> resourceDirectories_;
};

}  // namespace tolvane
