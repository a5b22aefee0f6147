#pragma once

#include "core/errors/RepositoryError.h"
#include "core/model/Volume.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <sqlite3.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tolvane::test {

namespace fs = std::filesystem;

// The shared temp folder and file helpers, under this suite's names.
using test::TempDir;
using test::writeFile;

// Volume identifiers the tests share.
inline constexpr const char* kIdA = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
inline constexpr const char* kIdB = "00000000-0000-4000-8000-000000000002";

// The user text of the error `body` throws, prefixed with its type; "<no error>" when it returns.
inline std::string failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const RepositoryError& error) {
    return std::string("RepositoryError: ") + error.what();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
  return "<no error>";
}

// A plain connection beside the repository's own, for arranging and inspecting rows.
class RawDb {
 public:
  explicit RawDb(const fs::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + path.string());
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs SQL; returns SQLite's message on failure, empty on success.
  std::string exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    std::string text = message != nullptr ? message : "failed";
    sqlite3_free(message);
    return text;
  }

  // The rows of a query, each column as text ("NULL" for NULL, "blob:<n>" for a blob of n bytes).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> result;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        switch (sqlite3_column_type(statement, i)) {
          case SQLITE_NULL: row.emplace_back("NULL"); break;
          case SQLITE_BLOB: row.push_back("blob:" + std::to_string(sqlite3_column_bytes(statement, i))); break;
          default: row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
        }
      }
      result.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return result;
  }

  std::string value(const std::string& sql) {
    const auto all = rows(sql);
    if (all.empty() || all.front().empty()) return "<no row>";
    return all.front().front();
  }

  [[nodiscard]] sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

inline Volume volume(const char* id, std::string path, std::int64_t size = 512, SizeUnit unit = SizeUnit::MB) {
  return Volume(*Uuid::parse(id), VolumeSize{size, unit}, path);
}

// Runs `body` in `count` forked children; each reports through its exit status (0 success).
inline std::vector<pid_t> forkChildren(int count, const std::function<int(int)>& body) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int status = 99;
      try {
        status = body(i);
      } catch (...) {
        status = 98;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  return children;
}

inline std::vector<int> exitStatuses(const std::vector<pid_t>& children) {
  std::vector<int> statuses;
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return statuses;
}

}  // namespace tolvane::test
