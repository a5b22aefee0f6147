/*
 * Declares the error raised when a volume cannot be created, as a variant of cases that each carry
 * just the data their sentence or a caller needs. The factories wrap a case and pass it to the
 * constructor taking a Case, whereas a helper error has its own constructor that also keeps the
 * cause. Sentence, telemetry and equality all derive from the one stored case.
 */
#pragma once

#include "core/errors/HelperError.h"
#include "core/errors/PathValidationError.h"
#include "util/ErrorCause.h"
#include "observability/TolvaneError.h"

#include <cstdint>
#include <variant>

namespace tolvane {

// Failure of creating a volume.
class VolumeCreationError final : public TolvaneError, public HasErrorCause {
 public:
  // Holds the whole validation error, since its description goes into the sentence and its case
  // name into the telemetry.
  struct InvalidPath {
    static constexpr std::string_view kName = "invalidPath";
    PathValidationError error;
    bool operator==(const InvalidPath&) const = default;
  };
  // The sentence does not mention the path; a caller that needs it reads it through value().
  struct FullDiskAccessRequired {
    static constexpr std::string_view kName = "fullDiskAccessRequired";
    std::string path;
    bool operator==(const FullDiskAccessRequired&) const = default;
  };
  struct HelperRefused {
    static constexpr std::string_view kName = "helperRefused";
    std::string message;
    bool operator==(const HelperRefused&) const = default;
  };
  struct CreationFailed {
    static constexpr std::string_view kName = "creationFailed";
    std::string reason;
    bool operator==(const CreationFailed&) const = default;
  };
  // Both sizes appear in the sentence. Nothing here checks that folderBytes exceeds capacity; that
  // comparison belongs to the code that raises the error.
  struct FolderTooLarge {
    static constexpr std::string_view kName = "folderTooLarge";
    std::string path;
    std::int64_t folderBytes = 0;
    std::int64_t capacity = 0;
    bool operator==(const FolderTooLarge&) const = default;
  };
  // Carries no data, so two of these are always equal.
  struct NameAlreadyExists {
    static constexpr std::string_view kName = "nameAlreadyExists";
    bool operator==(const NameAlreadyExists&) const = default;
  };
  using Case = std::variant<InvalidPath, FullDiskAccessRequired, HelperRefused, CreationFailed, FolderTooLarge,
                            NameAlreadyExists>;

  // Passes no cause to HasErrorCause, unlike the constructor below.
  explicit VolumeCreationError(Case value);
  // fullDiskAccessRequired → fullDiskAccessRequired(path); reservedLocation → invalidPath(reservedLocation);
  // helperRefused → helperRefused(message); transportFailure → creationFailed(message).
  VolumeCreationError(const HelperError& error, std::string path);

  [[nodiscard]] static VolumeCreationError invalidPath(PathValidationError error) {
    return VolumeCreationError(InvalidPath{std::move(error)});
  }
  [[nodiscard]] static VolumeCreationError fullDiskAccessRequired(std::string path) {
    return VolumeCreationError(FullDiskAccessRequired{std::move(path)});
  }
  [[nodiscard]] static VolumeCreationError helperRefused(std::string message) {
    return VolumeCreationError(HelperRefused{std::move(message)});
  }
  [[nodiscard]] static VolumeCreationError creationFailed(std::string reason) {
    return VolumeCreationError(CreationFailed{std::move(reason)});
  }
  [[nodiscard]] static VolumeCreationError folderTooLarge(std::string path, std::int64_t folderBytes,
                                                          std::int64_t capacity) {
    return VolumeCreationError(FolderTooLarge{std::move(path), folderBytes, capacity});
  }
  [[nodiscard]] static VolumeCreationError nameAlreadyExists() { return VolumeCreationError(NameAlreadyExists{}); }

  // The reference is valid only as long as this error lives.
  [[nodiscard]] const Case& value() const { return value_; }

  // Never empty: it copies the sentence the constructor set.
  [[nodiscard]] std::optional<std::string> errorDescription() const override { return std::string(what()); }
  [[nodiscard]] std::optional<TelemetryProperties> telemetryProperties() const override;
  [[nodiscard]] std::string_view typeName() const override { return "VolumeCreationError"; }
  [[nodiscard]] std::string_view caseName() const override;

  // Compares the case alone and ignores the cause: an error converted from a helper refusal "x"
  // equals helperRefused("x").
  bool operator==(const VolumeCreationError& other) const { return value_ == other.value_; }

 private:
  // The sentence is rendered from this once, in the constructor, so code that changed it later
  // would have to call setWhat again.
  Case value_;
};

}  // namespace tolvane
