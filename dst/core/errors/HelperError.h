/*
 * An error that holds one of several case structs in a variant. The static factories wrap a user
 * text in the matching struct and hand it to the constructor, and the accessors later visit the
 * variant for whatever differs by case. Each case struct must therefore offer both `kName` and
 * `message`.
 */
#pragma once

#include "observability/TolvaneError.h"

#include <variant>

namespace tolvane {

// Everything that comes back failed from the privileged side (helper daemon or sudo path). Each
// case carries the user text as `message`.
class HelperError final : public TolvaneError {
 public:
  struct FullDiskAccessRequired {
    static constexpr std::string_view kName = "fullDiskAccessRequired";
    std::string message;
    bool operator==(const FullDiskAccessRequired&) const = default;
  };
  struct ReservedLocation {
    static constexpr std::string_view kName = "reservedLocation";
    std::string message;
    bool operator==(const ReservedLocation&) const = default;
  };
  struct HelperRefused {
    static constexpr std::string_view kName = "helperRefused";
    std::string message;
    bool operator==(const HelperRefused&) const = default;
  };
  struct TransportFailure {
    static constexpr std::string_view kName = "transportFailure";
    std::string message;
    bool operator==(const TransportFailure&) const = default;
  };
  using Case = std::variant<FullDiskAccessRequired, ReservedLocation, HelperRefused, TransportFailure>;

  explicit HelperError(Case value);

  // Takes the text by value and moves it into the case, so a caller passing a temporary pays for
  // no copy.
  [[nodiscard]] static HelperError fullDiskAccessRequired(std::string message) {
    return HelperError(FullDiskAccessRequired{std::move(message)});
  }
  [[nodiscard]] static HelperError reservedLocation(std::string message) { return HelperError(ReservedLocation{std::move(message)}); }
  [[nodiscard]] static HelperError helperRefused(std::string message) { return HelperError(HelperRefused{std::move(message)}); }
  [[nodiscard]] static HelperError transportFailure(std::string message) { return HelperError(TransportFailure{std::move(message)}); }

  [[nodiscard]] const Case& value() const { return value_; }
  // The reference points into `value_`, so it must not outlive this error.
  [[nodiscard]] const std::string& message() const;

  // Present for every case, even when the message is empty text.
  [[nodiscard]] std::optional<std::string> errorDescription() const override { return message(); }
  // {"helper_code": "fda_required" | "reserved_location" | "helper_refused" | "transport_failure"}
  [[nodiscard]] std::optional<TelemetryProperties> telemetryProperties() const override;
  [[nodiscard]] std::string_view typeName() const override { return "HelperError"; }
  [[nodiscard]] std::string_view caseName() const override;

  // Compares the case first, then its text: HelperRefused{"x"} differs from TransportFailure{"x"}.
  bool operator==(const HelperError& other) const { return value_ == other.value_; }

 private:
  Case value_;
};

}  // namespace tolvane
