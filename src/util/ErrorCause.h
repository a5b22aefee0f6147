#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane {

// Mixed into an error type that keeps the error that caused it, for example a use-case error
// made from the helper's transport failure: callers that decide by the cause (the tool's exit
// status) still see it after the error was translated.
//   class MountError : public TolvaneError, public HasErrorCause { ... };
//   throw MountError(..., std::make_exception_ptr(helperError));
class HasErrorCause {
 public:
  virtual ~HasErrorCause() = default;
  [[nodiscard]] const std::exception_ptr& cause() const noexcept { return cause_; }

 protected:
  explicit HasErrorCause(std::exception_ptr cause = {}) : cause_(std::move(cause)) {}
  HasErrorCause(const HasErrorCause&) = default;
  HasErrorCause& operator=(const HasErrorCause&) = default;

 private:
  std::exception_ptr cause_;
};

// The direct cause of `error`: the one it keeps through HasErrorCause, else the one a
// std::nested_exception captured; null when it has none.
[[nodiscard]] inline std::exception_ptr errorCause(const std::exception& error) {
  if (const auto* kept = dynamic_cast<const HasErrorCause*>(&error); kept != nullptr && kept->cause()) {
    return kept->cause();
  }
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error)) return nested->nested_ptr();
  return nullptr;
}

// What an error says, for a log line or a message: its what(); `otherwise` for a thrown value that
// is no std::exception; "no exception" for none.
[[nodiscard]] inline std::string describeException(const std::exception_ptr& error,
                                                   std::string_view otherwise = "unknown error") {
  if (!error) return "no exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return std::string(otherwise);
  }
}

}  // namespace tolvane
