#pragma once

#include "util/FileIO.h"

#include <nlohmann/json.hpp>

#include <concepts>
#include <filesystem>
#include <optional>

namespace tolvane {

// A record that codes itself to JSON: `toJson` never fails for a valid record, `fromJson` throws
// (JsonShapeError or any std::exception) when the document is not a record of its type. Records
// write their dates themselves, as whole-second UTC texts (iso8601WholeSeconds).
template <typename Record>
concept JsonRecord = requires(const Record& record, const nlohmann::json& document) {
  { record.toJson() } -> std::convertible_to<nlohmann::json>;
  { Record::fromJson(document) } -> std::same_as<Record>;
};

// The untyped halves of the store, shared by every record type.
namespace json_file {
// Pretty-printed, keys sorted (nlohmann's object map keeps them sorted), UTF-8, final newline.
// Text that is not valid UTF-8 fails with std::system_error(EILSEQ).
[[nodiscard]] std::string encode(const nlohmann::json& document);
// Creates the parent directory (with its parents) and replaces the file atomically.
void write(const nlohmann::json& document, const std::filesystem::path& file, Durability durability);
// The parsed file, or none when it cannot be read or is not JSON.
[[nodiscard]] std::optional<nlohmann::json> read(const std::filesystem::path& file);
[[nodiscard]] bool isPresent(const std::filesystem::path& file);
// Removes the file; a missing file or a failing removal is ignored.
void remove(const std::filesystem::path& file);
}  // namespace json_file

// Reader and writer of the small JSON record files of a support container ("state.json" and the
// pending-sync markers).
template <JsonRecord Record>
class JSONFileStore {
 public:
  // Fails with std::system_error when the directory cannot be created, the record cannot be
  // encoded or the file cannot be written; the old file, if any, is then left as it was.
  void write(const Record& record, const std::filesystem::path& to) const {
    json_file::write(record.toJson(), to, Durability::atomic);
  }

  // As `write`, and the file and its directory are flushed to the disk before it returns; the
  // std::system_error carries the errno of the call that failed.
  void writeDurably(const Record& record, const std::filesystem::path& to) const {
    json_file::write(record.toJson(), to, Durability::durable);
  }

  // None when the file is missing, unreadable, not JSON or not a record of this type.
  [[nodiscard]] std::optional<Record> read(const std::filesystem::path& at) const {
    const auto document = json_file::read(at);
    if (!document) return std::nullopt;
    try {
      return Record::fromJson(*document);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  [[nodiscard]] bool isPresent(const std::filesystem::path& at) const { return json_file::isPresent(at); }

  void remove(const std::filesystem::path& at) const { json_file::remove(at); }
};

}  // namespace tolvane
