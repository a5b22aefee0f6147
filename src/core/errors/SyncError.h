#pragma once

#include "core/model/ChangingFiles.h"
#include "observability/TolvaneError.h"
#include "platform/RootOnlyFolder.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tolvane {

// Failure of saving or restoring volume content with rclone. `standardError` holds what rclone
// wrote on its standard error during the failed run (bytes, unchanged).
class SyncError final : public TolvaneError {
 public:
  struct SyncFailed {
    static constexpr std::string_view kName = "syncFailed";
    std::string reason;
    std::optional<std::int32_t> exitCode;
    std::optional<std::string> standardError;
  };
  struct Interrupted {
    static constexpr std::string_view kName = "interrupted";
    std::optional<std::string> standardError;
  };
  // The volume was saved and unmounted, but not all of it reached where it belongs: the copy back
  // into the folder failed (`folderBehind`, the folder still has its previous content), or files
  // changed while they were saved (`changing`: the saved copy keeps an earlier version of each, or
  // has it as it was read, whole from the earlier version on for one that only grew), or both.
  struct PartialSave {
    static constexpr std::string_view kName = "partialSave";
    std::optional<std::string> standardError;
    ChangingFiles changing;
    bool folderBehind = true;
    // Why the copy back was not even tried, and where the saved content is (root copies nothing
    // into a folder another user can change); shown instead of the promise of the next mount.
    std::optional<std::string> notCopiedBack;
  };
  struct PartialSaveDataPreserved {
    static constexpr std::string_view kName = "partialSaveDataPreserved";
    std::string recoveredPath;  // Not shown to the user.
  };
  struct NetworkError {
    static constexpr std::string_view kName = "networkError";
    std::optional<std::string> standardError;
  };
  using Case = std::variant<SyncFailed, Interrupted, PartialSave, PartialSaveDataPreserved, NetworkError>;

  explicit SyncError(Case value);

  [[nodiscard]] static SyncError syncFailed(std::string reason, std::optional<std::int32_t> exitCode = std::nullopt,
                                            std::optional<std::string> standardError = std::nullopt) {
    return SyncError(SyncFailed{std::move(reason), exitCode, std::move(standardError)});
  }
  [[nodiscard]] static SyncError interrupted(std::optional<std::string> standardError = std::nullopt) {
    return SyncError(Interrupted{std::move(standardError)});
  }
  [[nodiscard]] static SyncError partialSave(std::optional<std::string> standardError = std::nullopt,
                                             ChangingFiles changing = {}) {
    return SyncError(PartialSave{std::move(standardError), std::move(changing), true, std::nullopt});
  }
  // Saved (to `where`: "the volume's snapshot in /root/…", the local folder `snapshot`, or a remote
  // store), but not copied back into `folder`, which `control` lets another user change.
  [[nodiscard]] static SyncError notCopiedBack(const std::string& where, const std::string& folder,
                                               const platform::ForeignControl& control,
                                               const std::optional<std::string>& snapshot, ChangingFiles changing = {});
  // Saved, unmounted and copied back, except the files that changed while they were saved.
  [[nodiscard]] static SyncError changingFiles(ChangingFiles changing) {
    return SyncError(PartialSave{std::nullopt, std::move(changing), false, std::nullopt});
  }
  // "1 file kept its earlier version: growing.log", "3 files kept their earlier version: a, b, c";
  // after five names the rest are counted ("and 2 more").
  [[nodiscard]] static std::string keptEarlierSummary(const std::vector<std::string>& files);
  // "1 file saved while it changed, may be incomplete: big.bin", "2 files saved while they changed,
  // may be incomplete: a, b"; counted after five names as above.
  [[nodiscard]] static std::string savedWhileChangingSummary(const std::vector<std::string>& files);
  // "1 file grew while it was saved: app.log", "2 files grew while they were saved: a.log, b.log";
  // counted after five names as above.
  [[nodiscard]] static std::string grewWhileSavedSummary(const std::vector<std::string>& files);
  // The summaries of the lists that name files, joined by "; ".
  [[nodiscard]] static std::string changingFilesSummary(const ChangingFiles& changing);
  [[nodiscard]] static SyncError partialSaveDataPreserved(std::string recoveredPath) {
    return SyncError(PartialSaveDataPreserved{std::move(recoveredPath)});
  }
  [[nodiscard]] static SyncError networkError(std::optional<std::string> standardError = std::nullopt) {
    return SyncError(NetworkError{std::move(standardError)});
  }

  [[nodiscard]] const Case& value() const { return value_; }
  // rclone's standard-error bytes of every case that carries them; none for partialSaveDataPreserved.
  [[nodiscard]] std::optional<std::string> stderrData() const;

  [[nodiscard]] std::optional<std::string> errorDescription() const override { return std::string(what()); }
  // {"exit_code": n} for syncFailed with an exit code; no map otherwise.
  [[nodiscard]] std::optional<TelemetryProperties> telemetryProperties() const override;
  // "rclone-error.log" with the standard-error bytes, for syncFailed, interrupted and partialSave.
  [[nodiscard]] std::optional<ErrorAttachment> telemetryAttachment() const override;
  [[nodiscard]] std::string_view typeName() const override { return "SyncError"; }
  [[nodiscard]] std::string_view caseName() const override;

  // Equal when the user sentences are equal: exit codes, bytes and paths not shown take no part.
  bool operator==(const SyncError& other) const { return std::string_view(what()) == other.what(); }

 private:
  Case value_;
};

}  // namespace tolvane
