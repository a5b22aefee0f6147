#pragma once

#include <filesystem>
#include <string>

namespace tolvane {

// Imports the volume list of the legacy "repository.json" into the SQLite repository once, then
// deletes the file. The file's existence is the only record that the import is still due.
class JSONToSQLite3Migrator {
 public:
  static constexpr const char* kLegacyFilename = "repository.json";

  // Takes the time stamp written into every imported row (whole seconds, UTC).
  JSONToSQLite3Migrator(std::filesystem::path jsonURL, std::filesystem::path dbURL);

  // Throws RepositoryError: saveFailed for database failures, loadFailed when the file cannot be
  // read or decoded (the file then stays, so every later load fails the same way). An empty list
  // imports nothing and leaves the file. A file another process removed meanwhile counts as imported.
  void runImport() const;

  [[nodiscard]] const std::filesystem::path& jsonURL() const { return jsonURL_; }
  [[nodiscard]] const std::filesystem::path& dbURL() const { return dbURL_; }
  [[nodiscard]] const std::string& now() const { return now_; }

 private:
  std::filesystem::path jsonURL_;
  std::filesystem::path dbURL_;
  std::string now_;
};

}  // namespace tolvane
