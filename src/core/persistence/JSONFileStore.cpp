/*
 * Turns JSON documents into files and back for the typed store. Writing reports a failure by
 * throwing, while reading, the presence test and removal fold one into none, false or nothing. A
 * write encodes the whole document before it touches the disk, so one that cannot be encoded
 * creates no directory and leaves an old file alone.
 */
#include "core/persistence/JSONFileStore.h"

#include <cerrno>
#include <system_error>

namespace tolvane::json_file {

std::string encode(const nlohmann::json& document) {
  try {
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
  } catch (const nlohmann::json::type_error& error) {
    throw std::system_error(EILSEQ, std::generic_category(), std::string("cannot encode record: ") + error.what());
  }
}

void write(const nlohmann::json& document, const std::filesystem::path& file, Durability durability) {
  const std::string bytes = encode(document);
  if (file.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) throw std::system_error(error, "cannot create directory " + file.parent_path().string());
  }
  // Records may name the user's folders and remotes: private to the owner.
  writeFileAtomically(file, bytes, 0600, durability);
}

std::optional<nlohmann::json> read(const std::filesystem::path& file) {
  std::error_code unreadable;  // missing, EISDIR for a directory, EIO, ...
  const auto bytes = readWholeFile(file, unreadable);
  if (!bytes) return std::nullopt;
  // With exceptions off, a syntax error gives a discarded value. That differs from a file holding
  // the valid text `null`, which is returned as a JSON null.
  auto document = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

bool isPresent(const std::filesystem::path& file) {
  std::error_code error;
  return std::filesystem::exists(file, error);
}

void remove(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace tolvane::json_file
