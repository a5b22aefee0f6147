/*
 * Wraps SQLite's C calls so that handles are released by destructors and results come back as C++
 * strings. A connection is opened first and prepares statements; a statement is then bound by
 * parameter name, stepped and read by column index. Failures stay SQLite result codes or empty
 * optionals, and the connection holds the message of the latest one.
 */
#include "core/persistence/Sqlite3Connection.h"

#include <utility>

namespace tolvane {

std::unique_ptr<Sqlite3Connection> Sqlite3Connection::open(const std::filesystem::path& path, std::string& error) {
  sqlite3* db = nullptr;
  const int result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (result != SQLITE_OK) {
    // SQLite normally hands out a handle even when opening fails, and null only when it could not
    // allocate one. The message belongs to the handle, so it is copied before the close below.
    error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result);
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<Sqlite3Connection>(new Sqlite3Connection(db));
}

// The v2 close waits for statements that are not yet finalized, so a Sqlite3Statement destroyed
// after its connection still finalizes a valid handle.
Sqlite3Connection::~Sqlite3Connection() { sqlite3_close_v2(db_); }

void Sqlite3Connection::execIgnoringFailure(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

std::optional<Sqlite3Statement> Sqlite3Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // The length is passed along, so the view needs no terminating zero. Text after the first
  // statement is ignored, as no tail pointer is requested.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return std::nullopt;
  }
  if (statement == nullptr) return std::nullopt;  // only white space or a comment
  return Sqlite3Statement(statement);
}

std::string Sqlite3Connection::errorMessage() const { return sqlite3_errmsg(db_); }

// An unknown name gives index 0, which the bind calls answer with SQLITE_RANGE, so a misspelt name
// shows up only in their result code.
int Sqlite3Statement::parameter(const char* name) const { return sqlite3_bind_parameter_index(statement_, name); }

int Sqlite3Statement::bindText(const char* name, std::string_view text) {
  // A non-null pointer keeps an empty text a text rather than NULL.
  return sqlite3_bind_text64(statement_, parameter(name), text.empty() ? "" : text.data(), text.size(),
                             SQLITE_TRANSIENT, SQLITE_UTF8);
}

int Sqlite3Statement::bindInt64(const char* name, std::int64_t value) {
  return sqlite3_bind_int64(statement_, parameter(name), value);
}

int Sqlite3Statement::bindBlob(const char* name, std::string_view bytes) {
  // Binding a null pointer would store NULL, so empty bytes go in as a blob of length zero.
  if (bytes.empty()) return sqlite3_bind_zeroblob(statement_, parameter(name), 0);
  return sqlite3_bind_blob64(statement_, parameter(name), bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

int Sqlite3Statement::bindNull(const char* name) { return sqlite3_bind_null(statement_, parameter(name)); }

int Sqlite3Statement::bindOptionalText(const char* name, const std::optional<std::string>& text) {
  return text ? bindText(name, *text) : bindNull(name);
}

// The comparison is exact, including case, and the first of several equally named columns wins.
int Sqlite3Statement::columnIndex(std::string_view name) const {
  const int count = sqlite3_column_count(statement_);
  for (int i = 0; i < count; ++i) {
    if (const char* column = sqlite3_column_name(statement_, i); column != nullptr && name == column) return i;
  }
  return -1;
}

std::string Sqlite3Statement::text(int column) const {
  // The text is fetched before its length because fetching may convert the value, and the byte
  // count must be that of the converted form. Using the count keeps embedded zero bytes.
  const auto* bytes = sqlite3_column_text(statement_, column);
  if (bytes == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::string Sqlite3Statement::blob(int column) const {
  const void* bytes = sqlite3_column_blob(statement_, column);
  // SQLite returns null for a zero-length blob as well as for NULL; isNull tells them apart.
  if (bytes == nullptr) return {};
  return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

}  // namespace tolvane
