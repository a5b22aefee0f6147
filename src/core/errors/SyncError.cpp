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
  std::string operator()(const SyncError::PartialSave& c) const {
    std::string text;
    if (c.folderBehind) {
      text =
          "Your latest changes were saved to Tolvane's internal snapshot, but your folder could not be updated "
          "and still has its previous contents. Your data is safe \u2014 it will be restored automatically the "
          "next time you mount this disk.";
    }
    if (c.keptEarlierVersion.empty()) return text;
    const bool one = c.keptEarlierVersion.size() == 1;
    return text + (text.empty() ? "" : " ") +
           "The save is partial: " + SyncError::keptEarlierSummary(c.keptEarlierVersion) +
           (one ? ". It kept changing while it was saved, so the saved copy has the version an earlier save left; "
                : ". They kept changing while they were saved, so the saved copy has the versions an earlier save "
                  "left; ") +
           "everything else was saved.";
  }
  std::string operator()(const SyncError::PartialSaveDataPreserved&) const {
    return "The disk was removed, but its last save could not be written to your folder, which still has its "
           "previous contents.\nYour files are safely preserved in an internal path.";
  }
  std::string operator()(const SyncError::NetworkError&) const { return "A network error occurred during sync."; }
};

}  // namespace

std::string SyncError::keptEarlierSummary(const std::vector<std::string>& files) {
  constexpr std::size_t kNamed = 5;
  const bool one = files.size() == 1;
  std::string text =
      std::to_string(files.size()) + (one ? " file kept its earlier version: " : " files kept their earlier version: ");
  for (std::size_t i = 0; i < files.size() && i < kNamed; ++i) text += (i > 0 ? ", " : "") + files[i];
  if (files.size() > kNamed) text += " and " + std::to_string(files.size() - kNamed) + " more";
  return text;
}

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
