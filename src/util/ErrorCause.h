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

// The error as an `E`, or null when there is none or it is no `E`: for a caller that only asks the
// type, instead of rethrowing it to catch. Points into the exception object `error` holds
// (rethrowing an exception_ptr throws that very object), so it is valid while `error` or a copy of
// it lives.
template <class E>
[[nodiscard]] const E* errorAs(const std::exception_ptr& error) noexcept {
  if (!error) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const E& failure) {
    return &failure;
  } catch (...) {
    return nullptr;
  }
}

template <class E>
[[nodiscard]] bool errorIs(const std::exception_ptr& error) noexcept {
  return errorAs<E>(error) != nullptr;
}

// What an error says, for a log line or a message: its what(); `otherwise` for a thrown value that
// is no std::exception; "no exception" for none.
[[nodiscard]] inline std::string describeException(const std::exception_ptr& error,
                                                   std::string_view otherwise = "unknown error") {
  if (!error) return "no exception";
  if (const auto* failure = errorAs<std::exception>(error)) return failure->what();
  return std::string(otherwise);
}

}  // namespace tolvane
