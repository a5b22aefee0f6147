#pragma once

#include "observability/Logging.h"

#include <vector>

namespace tolvane {

// Fans every line out to its sinks, in order, on the caller's thread.
class CompositeLogger final : public Logging {
 public:
  explicit CompositeLogger(std::vector<LoggerPtr> sinks = {}) : sinks_(std::move(sinks)) {}

  void log(LogSeverity severity, std::string_view message, LogPrivacy privacy,
           const LogAttributes& attributes) const override;
  [[nodiscard]] LoggerPtr tagged(std::string tag) const override;
  void flush() const override;

  [[nodiscard]] const std::vector<LoggerPtr>& sinks() const { return sinks_; }

 private:
  std::vector<LoggerPtr> sinks_;
};

}  // namespace tolvane
