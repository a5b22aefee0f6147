/*
 * Carries either a repository failure or a sweep report as one variant value. The factories fill
 * the matching case struct and pass it to the constructor. The structs hold only raw details, a
 * reason, a folder or both, while the readable text comes from `what()`.
 */
#pragma once

#include "observability/TolvaneError.h"

#include <variant>

namespace tolvane {

// Failure of the volume repositories, and the reports of the orphan sync-container sweep.
// No telemetry tags, no attachment.
class RepositoryError final : public TolvaneError {
 public:
  struct LoadFailed {
    static constexpr std::string_view kName = "loadFailed";
    std::string reason;
    bool operator==(const LoadFailed&) const = default;
  };
  struct SaveFailed {
    static constexpr std::string_view kName = "saveFailed";
    std::string reason;
    bool operator==(const SaveFailed&) const = default;
  };
  // The sweep's success report, which is why it has a folder but no reason.
  struct OrphanContainerPurged {
    static constexpr std::string_view kName = "orphanContainerPurged";
    std::string folder;
    bool operator==(const OrphanContainerPurged&) const = default;
  };
  // The member order matters: the factory below fills this struct by position.
  struct OrphanContainerPurgeFailed {
    static constexpr std::string_view kName = "orphanContainerPurgeFailed";
    std::string folder;
    std::string reason;
    bool operator==(const OrphanContainerPurgeFailed&) const = default;
  };
  using Case = std::variant<LoadFailed, SaveFailed, OrphanContainerPurged, OrphanContainerPurgeFailed>;

  explicit RepositoryError(Case value);

  [[nodiscard]] static RepositoryError loadFailed(std::string reason) { return RepositoryError(LoadFailed{std::move(reason)}); }
  [[nodiscard]] static RepositoryError saveFailed(std::string reason) { return RepositoryError(SaveFailed{std::move(reason)}); }
  [[nodiscard]] static RepositoryError orphanContainerPurged(std::string folder) {
    return RepositoryError(OrphanContainerPurged{std::move(folder)});
  }
  // Both parameters are strings, so swapping them at a call site still compiles and mislabels the
  // report.
  [[nodiscard]] static RepositoryError orphanContainerPurgeFailed(std::string folder, std::string reason) {
    return RepositoryError(OrphanContainerPurgeFailed{std::move(folder), std::move(reason)});
  }

  [[nodiscard]] const Case& value() const { return value_; }

  // Copies the `what()` text instead of building it again from the case, so both give the same
  // wording.
  [[nodiscard]] std::optional<std::string> errorDescription() const override { return std::string(what()); }
  [[nodiscard]] std::string_view typeName() const override { return "RepositoryError"; }
  [[nodiscard]] std::string_view caseName() const override;

  // Equal only when the case and all its texts match.
  bool operator==(const RepositoryError& other) const { return value_ == other.value_; }

 private:
  Case value_;
};

}  // namespace tolvane
