/*
 * Reads and writes whole JSON documents as files. Writing is strict and throws std::system_error,
 * while reading folds a missing, unreadable or malformed file into nullopt, so callers cannot tell
 * these apart.
 */
#include "core/persistence/JSONFileStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tolvane::json_file {

std::string encode(const nlohmann::json& document) {
  try {
    // The strict handler throws type_error on text that is not valid UTF-8, which is reported
    // below as EILSEQ.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
  } catch (const nlohmann::json::type_error& error) {
    throw std::system_error(EILSEQ, std::generic_category(), std::string("cannot encode record: ") + error.what());
  }
}

void write(const nlohmann::json& document, const std::filesystem::path& file, Durability durability) {
  // Encoding comes first, so a document that cannot be encoded leaves the disk untouched.
  const std::string bytes = encode(document);
  if (file.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) throw std::system_error(error, "cannot create directory " + file.parent_path().string());
  }
  writeFileAtomically(file, bytes, durability);
}

std::optional<nlohmann::json> read(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      // A signal interrupted the read before any data came; trying again loses nothing.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;  // EISDIR for a directory, EIO, ...
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  auto document = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error yields a discarded value; an empty file ends here too.
  if (document.is_discarded()) return std::nullopt;
  return document;
}

bool isPresent(const std::filesystem::path& file) {
  std::error_code error;
  // A failed lookup counts as absent.
  return std::filesystem::exists(file, error);
}

void remove(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace tolvane::json_file
