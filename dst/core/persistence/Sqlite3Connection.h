#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane {

class Sqlite3Statement;

// One connection to the repository database, closed when it goes out of scope. Every operation of
// the repository opens its own.
class Sqlite3Connection {
 public:
  // Opens (creating) the file read-write. On failure gives none and sets `error` to SQLite's message.
  [[nodiscard]] static std::unique_ptr<Sqlite3Connection> open(const std::filesystem::path& path, std::string& error);

  ~Sqlite3Connection();
  Sqlite3Connection(const Sqlite3Connection&) = delete;
  Sqlite3Connection& operator=(const Sqlite3Connection&) = delete;

  // Runs SQL whose result and failure do not matter (pragmas, a ROLLBACK with nothing open).
  void execIgnoringFailure(const char* sql);
  // Prepares the first statement of `sql`; none on failure (see errorMessage).
  [[nodiscard]] std::optional<Sqlite3Statement> prepare(std::string_view sql);
  [[nodiscard]] std::string errorMessage() const;
  [[nodiscard]] sqlite3* handle() const { return db_; }

 private:
  explicit Sqlite3Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// A prepared statement, finalized when it goes out of scope (on success and on failure alike).
class Sqlite3Statement {
 public:
  explicit Sqlite3Statement(sqlite3_stmt* statement) : statement_(statement) {}
  Sqlite3Statement(Sqlite3Statement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
  Sqlite3Statement(const Sqlite3Statement&) = delete;
  Sqlite3Statement& operator=(const Sqlite3Statement&) = delete;
  Sqlite3Statement& operator=(Sqlite3Statement&&) = delete;
  ~Sqlite3Statement() { sqlite3_finalize(statement_); }

  // Binds by parameter name (":id"); the values are copied. Return SQLite's result code.
  int bindText(const char* name, std::string_view text);
  int bindInt64(const char* name, std::int64_t value);
  int bindBlob(const char* name, std::string_view bytes);
  int bindNull(const char* name);
  int bindOptionalText(const char* name, const std::optional<std::string>& text);

  [[nodiscard]] int step() { return sqlite3_step(statement_); }
  void reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

  // Column index by name, or -1.
  [[nodiscard]] int columnIndex(std::string_view name) const;
  [[nodiscard]] bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  [[nodiscard]] int columnType(int column) const { return sqlite3_column_type(statement_, column); }
  // Text of a column; NULL reads as empty text.
  [[nodiscard]] std::string text(int column) const;
  [[nodiscard]] std::string blob(int column) const;
  [[nodiscard]] std::int64_t int64(int column) const { return sqlite3_column_int64(statement_, column); }

  [[nodiscard]] sqlite3_stmt* handle() const { return statement_; }

 private:
  int parameter(const char* name) const;
  sqlite3_stmt* statement_;
};

}  // namespace tolvane
