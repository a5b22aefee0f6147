/*
 * Collects reported errors with all their details, so that tests can check them after the code
 * under test has run.
 */
#pragma once

#include "usecases/ErrorReporting.h"

#include <string>
#include <vector>

namespace tolvane::test {

// Keeps every report; `message(i)` gives the reported error's text.
class RecordingErrorReporter final : public ErrorReporting {
 public:
  struct Report {
    std::exception_ptr error;
    ErrorContext context;
    std::optional<Volume> volume;
    OptionalProperties properties;
    OptionalAttachment attachment;
    bool silent = false;
  };

  void report(std::exception_ptr error, const ErrorContext& context, const std::optional<Volume>& volume,
              const OptionalProperties& properties, const OptionalAttachment& attachment, bool silent) override {
    reports.push_back(Report{std::move(error), context, volume, properties, attachment, silent});
  }

  // An exception_ptr cannot be read directly, so the error is rethrown and caught to get its text.
  // An index past the end is caught here too, because at() throws inside the try: the result is
  // then that exception's text.
  std::string message(std::size_t index) const {
    try {
      std::rethrow_exception(reports.at(index).error);
    } catch (const std::exception& error) {
      return error.what();
    } catch (...) {
      return "<not a std::exception>";
    }
  }

  std::vector<Report> reports;
};

}  // namespace tolvane::test
