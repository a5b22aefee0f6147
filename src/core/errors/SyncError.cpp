#include "core/errors/SyncError.h"

#include "core/errors/CaseNameOf.h"

namespace tolvane {

namespace {

struct SyncSentence {
  std::string operator()(const SyncError::SyncFailed& c) const { return "Sync failed: " + c.reason; }
  std::string operator()(const SyncError::Interrupted&) const {
    return "Sync was interrupted because the disk was ejected. Your save may be incomplete \u2014 try ejecting "
           "through the app next time.";
  }
  std::string operator()(const SyncError::PartialSave&) const {
    return "Your latest changes were saved to Tolvane's internal snapshot, but your folder could not be updated "
           "and still has its previous contents. Your data is safe \u2014 it will be restored automatically the "
           "next time you mount this disk.";
  }
  std::string operator()(const SyncError::PartialSaveDataPreserved&) const {
    return "The disk was removed, but its last save could not be written to your folder, which still has its "
           "previous contents.\nYour files are safely preserved in an internal path.";
  }
  std::string operator()(const SyncError::NetworkError&) const { return "A network error occurred during sync."; }
};

}  // namespace

SyncError::SyncError(Case value) : value_(std::move(value)) { setWhat(std::visit(SyncSentence{}, value_)); }

std::optional<std::string> SyncError::stderrData() const {
  if (std::holds_alternative<PartialSaveDataPreserved>(value_)) return std::nullopt;
  return std::visit(
      [](const auto& c) -> std::optional<std::string> {
        if constexpr (requires { c.standardError; }) {
          return c.standardError;
        } else {
          return std::nullopt;
        }
      },
      value_);
}

std::optional<TelemetryProperties> SyncError::telemetryProperties() const {
  const auto* failed = std::get_if<SyncFailed>(&value_);
  if (failed == nullptr || !failed->exitCode) return std::nullopt;
  return TelemetryProperties{{"exit_code", std::int64_t{*failed->exitCode}}};
}

std::optional<ErrorAttachment> SyncError::telemetryAttachment() const {
  // A network failure's output says nothing a report needs; the data-preserved case has none.
  if (std::holds_alternative<NetworkError>(value_)) return std::nullopt;
  auto bytes = stderrData();
  if (!bytes) return std::nullopt;
  return ErrorAttachment{"rclone-error.log", "text/plain", std::move(*bytes)};
}

std::string_view SyncError::caseName() const { return caseNameOf(value_); }

}  // namespace tolvane
