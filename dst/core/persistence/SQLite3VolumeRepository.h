#pragma once

#include "core/persistence/VolumeRepository.h"

#include <filesystem>
#include <vector>

namespace tolvane {

// The persistent volume list: "repository.db" (SQLite, WAL) in the data directory, shared by the
// app, the tool and the helper's children. Every operation is a unit of work of its own: shared
// flock on the directory, a fresh connection, the work, close, unlock; writes run in a
// BEGIN IMMEDIATE transaction and wait up to 1000 ms for another writer. Loads import a legacy
// "repository.json" once; every operation but `lastModifiedTimestamp` creates missing tables and
// runs the migration scripts of the installed resources.
class SQLite3VolumeRepository final : public VolumeRepository {
 public:
  static constexpr const char* defaultFilename = "repository.db";

  // "repository.db" in the data directory (computed once per process).
  SQLite3VolumeRepository();
  // The database file itself.
  [[nodiscard]] static SQLite3VolumeRepository atFile(std::filesystem::path fileURL);
  // "repository.db" in `directory`.
  [[nodiscard]] static SQLite3VolumeRepository inDirectory(const std::filesystem::path& directory);

  [[nodiscard]] static const std::filesystem::path& defaultDirectory();
  [[nodiscard]] static const std::filesystem::path& defaultFileURL();

  // Where migration scripts are looked for; the installed resource directories by default.
  [[nodiscard]] SQLite3VolumeRepository withResourceDirectories(std::vector<std::filesystem::path> directories) const;

  [[nodiscard]] const std::filesystem::path& fileURL() const { return fileURL_; }

  [[nodiscard]] Volumes load() override;
  void save(const Volumes& volumes) override;
  [[nodiscard]] std::optional<Timestamp> lastModifiedTimestamp() override;
  // Read, transform and write under one write transaction, so concurrent updates in several
  // processes do not lose each other's changes.
  Volumes updateVolumes(const Transform& transform) override;

 protected:
  // `body` runs while this process holds SQLite's write lock; the transaction is always rolled back.
  void withLockedVolumeList(const std::function<void(const Volumes&)>& body) override;

 private:
  explicit SQLite3VolumeRepository(std::filesystem::path fileURL);

  std::filesystem::path fileURL_;
  std::vector<std::filesystem::path> resourceDirectories_;
};

}  // namespace tolvane
