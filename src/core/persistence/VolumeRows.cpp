/*
 * Turns the rows of the volumes table into Volume values and back. Options that do not decode
 * become defaults in read(), which returns their stored text beside the list; handed to write(),
 * that text goes back into the row as long as the volume still has default options.
 * readKeptOptions() gathers the same texts without building volumes. write() empties the table
 * before filling it and issues no BEGIN or COMMIT, so the caller's transaction has to make the
 * replacement one step.
 */
#include "core/persistence/VolumeRows.h"

#include "core/errors/RepositoryError.h"
#include "core/persistence/RepositorySchema.h"
#include "util/DateTime.h"
#include "util/FlatJson.h"
#include "observability/Log.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>

namespace tolvane::volume_rows {
namespace {

// The rowid carries the list order: write() inserts in list order into an emptied table, so later
// volumes get higher rowids.
constexpr std::string_view kSelectRows =
    "SELECT id, size_value, size_unit, mount_path, custom_name, options_json, mount_path_bookmark, unmounted_at, "
    "mounted_at FROM volumes ORDER BY rowid";

constexpr std::string_view kInsertRow =
    "INSERT INTO volumes (id, size_value, size_unit, mount_path, custom_name, options_json, mount_path_bookmark, "
    "unmounted_at, mounted_at, updated_at) VALUES (:id, :size_value, :size_unit, :mount_path, :custom_name, "
    ":options_json, :mount_path_bookmark, :unmounted_at, :mounted_at, :updated_at)";

// The options of a stored text; none when the text is there but does not decode.
std::optional<VolumeOptions> decodeOptions(const std::string& text) {
  // An empty text means default options, not a failed decode, so it never ends up among the kept
  // texts.
  if (text.empty()) return VolumeOptions{};
  try {
    // Stored options are a flat object: the quick reader takes them, the full parser the rest.
    if (auto flat = parseFlatJsonObject(text)) return VolumeOptions::fromJson(*flat);
    return VolumeOptions::fromJson(nlohmann::json::parse(text));
  } catch (const std::exception&) {
    // None, not defaults, lets the callers tell an unreadable text from one that really holds the
    // defaults. Malformed JSON and a throwing fromJson both end here.
    return std::nullopt;
  }
}

// A negative index is treated like NULL and gives no time.
std::optional<Timestamp> dateColumn(const Sqlite3Statement& row, int column) {
  if (column < 0 || row.isNull(column)) return std::nullopt;
  return parseIso8601(row.text(column));
}

std::optional<std::string> optionalStamp(const std::optional<Timestamp>& time) {
  if (!time) return std::nullopt;
  return iso8601String(*time);
}

}  // namespace

std::string optionsText(const VolumeOptions& options) {
  try {
    // nlohmann objects keep their keys sorted.
    return options.toJson().dump(2);
  } catch (const std::exception&) {
    return "{}";
  }
}

Rows read(Sqlite3Connection& connection) {
  auto query = connection.prepare(kSelectRows);
  if (!query) throw RepositoryError::loadFailed(connection.errorMessage());
  // Columns are looked up by name once, before the loop, so reordering the SELECT list does not
  // disturb the reads below.
  const int idColumn = query->columnIndex("id");
  const int sizeValueColumn = query->columnIndex("size_value");
  const int sizeUnitColumn = query->columnIndex("size_unit");
  const int mountPathColumn = query->columnIndex("mount_path");
  const int customNameColumn = query->columnIndex("custom_name");
  const int optionsColumn = query->columnIndex("options_json");
  const int bookmarkColumn = query->columnIndex("mount_path_bookmark");
  const int unmountedAtColumn = query->columnIndex("unmounted_at");
  const int mountedAtColumn = query->columnIndex("mounted_at");

  Rows rows;
  // Most volumes keep the same options, stored as the same text: each distinct text decodes once.
  std::map<std::string, VolumeOptions, std::less<>> decodedTexts;
  // Declared outside the loop because its last value tells a finished query from a failed one.
  int result;
  while ((result = query->step()) == SQLITE_ROW) {
    const std::string idText = query->text(idColumn);
    const auto id = Uuid::parse(idText);
    // A bad id or unit fails the whole load instead of skipping the row, since write() replaces
    // the full table and a skipped volume would be deleted by the next save.
    if (!id) throw RepositoryError::loadFailed("Invalid volume id '" + idText + "'");
    const std::string unitText = query->text(sizeUnitColumn);
    const auto unit = sizeUnitFromRawValue(unitText);
    if (!unit) throw RepositoryError::loadFailed("Unknown size unit '" + unitText + "' for volume " + id->string());

    std::optional<std::string> customName;
    if (!query->isNull(customNameColumn)) customName = query->text(customNameColumn);
    std::optional<std::string> bookmark;
    if (!query->isNull(bookmarkColumn)) {
      std::string bytes = query->blob(bookmarkColumn);
      // An empty blob counts as no bookmark, the same as NULL.
      if (!bytes.empty()) bookmark = std::move(bytes);
    }
    const std::string options = query->text(optionsColumn);
    std::optional<VolumeOptions> decoded;
    // Rows with the texts A, A, B cost two decodes. A text that fails is not remembered, so each
    // volume holding it decodes it again and gets its own warning.
    if (const auto seen = decodedTexts.find(options); seen != decodedTexts.end()) {
      decoded = seen->second;
    } else {
      decoded = decodeOptions(options);
      if (decoded) decodedTexts.emplace(options, *decoded);
    }
    if (!decoded) {
      // Keyed by volume id, since write() has to find the text again for this very volume.
      rows.keptOptions.emplace(*id, options);
      Log::shared()->tagged("SQLite3VolumeRepository")->warning(
          "Stored options of a volume do not decode; it uses the default options and keeps the stored text until its "
          "options are changed",
          LogPrivacy::public_, {{"volume_id", id->string()}});
      // These defaults are also the sign write() looks for: options still equal to them mean the
      // kept text may go back.
      decoded = VolumeOptions{};
    }
    rows.volumes.emplace_back(*id, VolumeSize{query->int64(sizeValueColumn), *unit}, query->text(mountPathColumn),
                              std::move(customName), *std::move(decoded), std::move(bookmark),
                              dateColumn(*query, unmountedAtColumn), dateColumn(*query, mountedAtColumn));
  }
  // An error in the middle ends the loop just as the last row does. Unchecked, the shortened list
  // would look complete and saving it would delete the rest.
  if (result != SQLITE_DONE) throw RepositoryError::loadFailed(connection.errorMessage());
  return rows;
}

// Has to run before write(), whose DELETE removes the texts it looks for. Unlike read(), it does
// not throw on a failed query or a bad id: it returns what it could gather.
KeptOptions readKeptOptions(Sqlite3Connection& connection) {
  KeptOptions kept;
  auto query = connection.prepare("SELECT id, options_json FROM volumes");
  if (!query) return kept;
  while (query->step() == SQLITE_ROW) {
    const auto id = Uuid::parse(query->text(0));
    const std::string options = query->text(1);
    if (id && !decodeOptions(options)) kept.emplace(*id, options);
  }
  return kept;
}

void write(Sqlite3Connection& connection, const std::vector<Volume>& volumes, const KeptOptions& keptOptions) {
  repository_schema::execute(connection, "DELETE FROM volumes");
  // Taken once, so that each row and the metadata carry the same time.
  const std::string stamp = iso8601String(nowTimestamp());
  {
    auto insert = connection.prepare(kInsertRow);
    if (!insert) throw RepositoryError::saveFailed(connection.errorMessage());
    const VolumeOptions defaults;
    for (const auto& volume : volumes) {
      const std::string id = volume.id().string();
      const auto kept = keptOptions.find(volume.id());
      // Take a volume whose text did not decode: renaming it leaves the options at their defaults
      // and the old text is written back, while changing an option writes the new options over it.
      // Kept texts of volumes no longer in the list are not looked up and so vanish with their
      // rows.
      const bool keepStoredText = kept != keptOptions.end() && volume.options == defaults;
      insert->bindText(":id", id);
      insert->bindInt64(":size_value", volume.size.value);
      // Whatever is not GB is stored as "MB", so a further unit would need its own case here.
      insert->bindText(":size_unit", volume.size.unit == SizeUnit::GB ? "GB" : "MB");
      insert->bindText(":mount_path", volume.mountPath());
      insert->bindOptionalText(":custom_name", volume.customName);
      insert->bindText(":options_json", keepStoredText ? kept->second : optionsText(volume.options));
      if (volume.mountPathBookmark) {
        insert->bindBlob(":mount_path_bookmark", *volume.mountPathBookmark);
      } else {
        // Bound explicitly because sqlite3_reset leaves bindings in place: without it a volume
        // could inherit the bookmark of the one before.
        insert->bindNull(":mount_path_bookmark");
      }
      insert->bindOptionalText(":unmounted_at", optionalStamp(volume.unmountedAt));
      insert->bindOptionalText(":mounted_at", optionalStamp(volume.mountedAt));
      insert->bindText(":updated_at", stamp);
      if (insert->step() != SQLITE_DONE) {
        throw RepositoryError::saveFailed("SQL error saving volume " + id + ": " + connection.errorMessage());
      }
      // The statement is prepared once and has to be reset before it can take the next volume's
      // values.
      insert->reset();
    }
  }
  // Runs for an empty list too, so that removing the last volume also moves the modification time.
  repository_schema::execute(connection, "UPDATE repository_metadata SET updated_at = :updated_at",
                             [&](Sqlite3Statement& update) { update.bindText(":updated_at", stamp); });
}

}  // namespace tolvane::volume_rows
