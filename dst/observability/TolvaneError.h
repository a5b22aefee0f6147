#pragma once

#include "observability/ErrorAttachment.h"
#include "observability/TelemetryProperties.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The interface of every failure a user gets to see. Concrete error types are tagged variants;
// they name themselves (`typeName`) and their case (`caseName`) explicitly, because both reach
// telemetry exactly as written.
class TolvaneError : public std::exception {
 public:
  ~TolvaneError() override = default;

  // The finished English sentence for the user; none only where a type says so.
  [[nodiscard]] virtual std::optional<std::string> errorDescription() const = 0;
  [[nodiscard]] virtual std::optional<TelemetryProperties> telemetryProperties() const { return std::nullopt; }
  [[nodiscard]] virtual std::optional<ErrorAttachment> telemetryAttachment() const { return std::nullopt; }

  [[nodiscard]] virtual std::string_view typeName() const = 0;
  [[nodiscard]] virtual std::string_view caseName() const = 0;

  // The user sentence, computed once by the concrete type's constructor through `setWhat`.
  [[nodiscard]] const char* what() const noexcept override { return what_.c_str(); }

 protected:
  TolvaneError() = default;
  TolvaneError(const TolvaneError&) = default;
  TolvaneError& operator=(const TolvaneError&) = default;

  // Concrete types call this at the end of their constructors, once their payload is set.
  void setWhat(std::string text) { what_ = std::move(text); }

 private:
  std::string what_;
};

}  // namespace tolvane
