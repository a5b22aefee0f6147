/*
 * Passes each call to the sinks one after another, so a slow sink delays those behind it.
 */
#include "observability/CompositeLogger.h"

namespace tolvane {

void CompositeLogger::log(LogSeverity severity, std::string_view message, LogPrivacy privacy,
                          const LogAttributes& attributes) const {
  for (const auto& sink : sinks_) sink->log(severity, message, privacy, attributes);
}

// Tags each sink separately and wraps the results in a new composite; this one keeps its own
// sinks.
LoggerPtr CompositeLogger::tagged(std::string tag) const {
  std::vector<LoggerPtr> taggedSinks;
  taggedSinks.reserve(sinks_.size());
  for (const auto& sink : sinks_) taggedSinks.push_back(sink->tagged(tag));
  return std::make_shared<CompositeLogger>(std::move(taggedSinks));
}

void CompositeLogger::flush() const {
  for (const auto& sink : sinks_) sink->flush();
}

}  // namespace tolvane
