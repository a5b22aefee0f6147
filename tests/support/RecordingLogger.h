#pragma once

#include "observability/Logging.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// A sink that keeps every line it is given, for tests that check what a component logged.
// Tagged copies record into the same list, each line with the tag of the copy that logged it.
class RecordingLogger final : public Logging {
 public:
  struct Line {
    LogSeverity severity;
    std::string message;
    LogPrivacy privacy;
    LogAttributes attributes;
    std::optional<std::string> tag;

    bool operator==(const Line&) const = default;
  };

  RecordingLogger() : store_(std::make_shared<Store>()) {}

  void log(LogSeverity severity, std::string_view message, LogPrivacy privacy,
           const LogAttributes& attributes) const override {
    std::lock_guard guard(store_->mutex);
    store_->lines.push_back(Line{severity, std::string(message), privacy, attributes, tag_});
  }

  [[nodiscard]] LoggerPtr tagged(std::string tag) const override {
    auto copy = std::make_shared<RecordingLogger>(*this);
    copy->tag_ = std::move(tag);
    return copy;
  }

  [[nodiscard]] std::vector<Line> lines() const {
    std::lock_guard guard(store_->mutex);
    return store_->lines;
  }

 private:
  struct Store {
    std::mutex mutex;
    std::vector<Line> lines;
  };
  std::shared_ptr<Store> store_;
  std::optional<std::string> tag_;
};

}  // namespace tolvane
