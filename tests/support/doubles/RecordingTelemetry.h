/*
 * Captures telemetry in two lists, one for events and one for errors, each in order of arrival.
 * The lock covers the appends, so reports may come from several threads. The lists themselves are
 * public and read without it, so read them once the reporting work has finished.
 */
#pragma once

#include "observability/Telemetry.h"

#include <mutex>
#include <string>
#include <vector>

namespace tolvane::test {

// Keeps every event and error (its text) with the properties and contexts it came with.
class RecordingTelemetry final : public TelemetryReporting {
 public:
  struct Entry {
    std::string nameOrError;
    OptionalProperties properties;
    OptionalContexts contexts;
    OptionalAttachment attachment;
  };

  void trackEventArray(const std::string& name, const OptionalProperties& properties, const OptionalContexts& contexts,
                       const OptionalAttachment& attachment) override {
    std::lock_guard guard(mutex_);
    events.push_back(Entry{name, properties, contexts, attachment});
  }
  // The text is copied out at once, since the exception is only borrowed for the call and may be
  // gone when the test looks.
  void trackErrorArray(const std::exception& error, const OptionalProperties& properties,
                       const OptionalContexts& contexts, const OptionalAttachment& attachment) override {
    std::lock_guard guard(mutex_);
    errors.push_back(Entry{error.what(), properties, contexts, attachment});
  }

  std::vector<Entry> events;
  std::vector<Entry> errors;

 private:
  std::mutex mutex_;
};

}  // namespace tolvane::test
