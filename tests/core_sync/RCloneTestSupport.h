/*
 * Helps tests replace rclone with a shell script, load recorded rclone error output and capture
 * log lines. A RecordingLogger appends to a Store held by shared pointer, and the loggers made by
 * tagged share that Store. A test can therefore keep the first logger and see lines logged through
 * its tagged descendants.
 */
#pragma once

#include "observability/Log.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::testing {

// The shared temp folder and file helpers, under this suite's names.
using test::readFile;
using test::TempDir;
using test::writeFile;

// An executable /bin/sh script standing in for rclone.
inline std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

inline std::string recordedOutput(const std::string& name) {
  return readFile(std::string(TOLVANE_SOURCE_DIR) + "/tests/core_sync/fixtures/" + name + ".stderr");
}

// Keeps every line logged while it is the process logger.
class RecordingLogger final : public Logging {
 public:
  struct Line {
    std::string tag;
    LogSeverity severity;
    std::string message;
    LogPrivacy privacy;
    LogAttributes attributes;
  };
  // The mutex sits beside the lines because several loggers may append to the same list.
  struct Store {
    std::mutex mutex;
    std::vector<Line> lines;
  };

  explicit RecordingLogger(std::shared_ptr<Store> store = std::make_shared<Store>(), std::string tag = {})
      : store_(std::move(store)), tag_(std::move(tag)) {}

  void log(LogSeverity severity, std::string_view message, LogPrivacy privacy,
           const LogAttributes& attributes) const override {
    std::lock_guard lock(store_->mutex);
    store_->lines.push_back({tag_, severity, std::string(message), privacy, attributes});
  }
  // The new tag replaces the current one instead of extending it; an untagged logger records an
  // empty tag.
  [[nodiscard]] LoggerPtr tagged(std::string tag) const override {
    return std::make_shared<RecordingLogger>(store_, std::move(tag));
  }
  [[nodiscard]] std::vector<Line> lines() const {
    std::lock_guard lock(store_->mutex);
    return store_->lines;
  }

 private:
  std::shared_ptr<Store> store_;
  std::string tag_;
};

}  // namespace tolvane::testing
