#include "core/errors/HelperError.h"
#include "core/errors/MountError.h"
#include "core/errors/PathValidationError.h"
#include "core/errors/RepositoryError.h"
#include "core/errors/SyncError.h"
#include "core/errors/UnmountError.h"
#include "core/errors/VolumeCreationError.h"
#include "observability/CaseName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using Props = TelemetryProperties;

// Dates in texts follow the local zone; pin it so the expected sentences are fixed.
class UtcZone : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};
const auto* const kUtcZone = ::testing::AddGlobalTestEnvironment(new UtcZone);

const Timestamp kUnmountedAt = std::chrono::sys_days{std::chrono::year{2025} / 3 / 15} + 8h + 1min + 2s + 500ms;
const Timestamp kLastSync = std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + 9h + 26min + 53s + 250ms;

template <typename E>
std::shared_ptr<const TolvaneError> shared(E error) {
  return std::make_shared<E>(std::move(error));
}

TelemetryValue text(const char* value) { return std::string(value); }

struct Row {
  std::shared_ptr<const TolvaneError> error;
  std::string_view typeName;
  std::string_view caseName;
  std::string sentence;
  std::optional<Props> tags;
  std::optional<ErrorAttachment> attachment = std::nullopt;
};

// Every error value the system can show: its sentence, its telemetry tags and its attachment.
TEST(ErrorTypesTest, ValueGivesSentenceTagsAndAttachment) {
  const ErrorAttachment stderrLog{"rclone-error.log", "text/plain", std::string("ERROR : x\n\xff", 11)};
  const std::vector<Row> rows = {
      // MountError
      {shared(MountError::invalidPath(PathValidationError::reservedLocation())), "MountError", "invalidPath",
       "This folder is reserved for sandboxed apps (Flatpak or Snap). It cannot be used as a Tolvane mount point. "
       "Choose a different location.",
       Props{{"helper_code", text("invalid_path")}, {"path_validation", text("reservedLocation")}}},
      {shared(MountError::invalidPath(PathValidationError::parentMissing())), "MountError", "invalidPath",
       "Cannot mount: The parent directory does not exist.",
       Props{{"helper_code", text("invalid_path")}, {"path_validation", text("parentMissing")}}},
      {shared(MountError::invalidPath(PathValidationError::alreadyMounted("/home/u/A"))), "MountError", "invalidPath",
       "Cannot mount: /home/u/A is already in use as a mount point.",
       Props{{"helper_code", text("invalid_path")}, {"path_validation", text("alreadyMounted")}}},
      {shared(MountError::invalidPath(PathValidationError::duplicateOfExistingVolume("/home/u/A"))), "MountError",
       "invalidPath", "Cannot mount: /home/u/A is already in use as a mount point.",
       Props{{"helper_code", text("invalid_path")}, {"path_validation", text("duplicateOfExistingVolume")}}},
      {shared(MountError::fullDiskAccessRequired("/home/u/A")), "MountError", "fullDiskAccessRequired",
       "Access for the helper is required to mount a Tolvane at this location. Although it runs as root, the helper "
       "cannot reach this folder: a security policy such as AppArmor or SELinux confines it, or a network or FUSE "
       "file system refuses root.",
       Props{{"helper_code", text("fda_required")}}},
      {shared(MountError::helperRefused("no")), "MountError", "helperRefused", "Failed to remount Tolvane: no",
       Props{{"helper_code", text("helper_refused")}}},
      {shared(MountError::mountFailed("gone")), "MountError", "mountFailed", "Failed to remount Tolvane: gone",
       Props{{"helper_code", text("transport_failure")}}},
      {shared(MountError::folderTooLarge("/home/u/A", 12'300'000, 10'000'000)), "MountError", "folderTooLarge",
       "Cannot mount: the folder at /home/u/A holds 12.3 MB, which exceeds the volume's 10 MB capacity. Resize the "
       "volume to at least 12.3 MB first, or move files out of the folder.",
       Props{{"helper_code", text("folder_too_large")}}},
      {shared(MountError::externalUnmountWithDataLoss(kUnmountedAt, kLastSync, true)), "MountError",
       "externalUnmountWithDataLoss",
       "This volume was unmounted while Tolvane was not running. Its last save (2025-03-14 09:26) didn't finish: "
       "Tolvane restored what it had saved; some files may be missing or older.",
       Props{{"reason", text("external_unmount")},
             {"unmounted_at", text("2025-03-15T08:01:02.500Z")},
             {"last_sync_at", text("2025-03-14T09:26:53.250Z")},
             {"snapshot_incomplete", true}}},
      {shared(MountError::externalUnmountWithDataLoss(kUnmountedAt, std::nullopt, true)), "MountError",
       "externalUnmountWithDataLoss",
       "This volume was unmounted while Tolvane was not running. Its last save didn't finish: Tolvane restored what "
       "it had saved; some files may be missing or older.",
       Props{{"reason", text("external_unmount")},
             {"unmounted_at", text("2025-03-15T08:01:02.500Z")},
             {"last_sync_at", std::monostate{}},
             {"snapshot_incomplete", true}}},
      {shared(MountError::externalUnmountWithDataLoss(kUnmountedAt, kLastSync, false)), "MountError",
       "externalUnmountWithDataLoss",
       "This volume was unmounted while Tolvane was not running. Tolvane restored it from its last save "
       "(2025-03-14 09:26); changes made after that are lost.",
       Props{{"reason", text("external_unmount")},
             {"unmounted_at", text("2025-03-15T08:01:02.500Z")},
             {"last_sync_at", text("2025-03-14T09:26:53.250Z")},
             {"snapshot_incomplete", false}}},
      {shared(MountError::externalUnmountWithDataLoss(kUnmountedAt, std::nullopt, false)), "MountError",
       "externalUnmountWithDataLoss",
       "This volume was unmounted while Tolvane was not running. Tolvane restored it from its last save; changes "
       "made after that are lost.",
       Props{{"reason", text("external_unmount")},
             {"unmounted_at", text("2025-03-15T08:01:02.500Z")},
             {"last_sync_at", std::monostate{}},
             {"snapshot_incomplete", false}}},
      {shared(MountError::volumeBusy(ClaimRole::app)), "MountError", "volumeBusy",
       "Cannot mount: The Tolvane app is already working on this Tolvane. Try again when it is done.",
       Props{{"reason", text("volume_busy")}, {"holder", text("app")}}},
      {shared(MountError::volumeBusy(ClaimRole::cli)), "MountError", "volumeBusy",
       "Cannot mount: The tolvane command is already working on this Tolvane. Try again when it is done.",
       Props{{"reason", text("volume_busy")}, {"holder", text("cli")}}},
      {shared(MountError::volumeBusy(ClaimRole::helperJob)), "MountError", "volumeBusy",
       "Cannot mount: Tolvane's background helper is already working on this Tolvane. Try again when it is done.",
       Props{{"reason", text("volume_busy")}, {"holder", text("helperJob")}}},
      {shared(MountError::volumeBusy(std::nullopt)), "MountError", "volumeBusy",
       "Cannot mount: Another Tolvane process is already working on this Tolvane. Try again when it is done.",
       Props{{"reason", text("volume_busy")}, {"holder", text("unknown")}}},
      // SyncError
      {shared(SyncError::syncFailed("exit 3", 3, stderrLog.body)), "SyncError", "syncFailed", "Sync failed: exit 3",
       Props{{"exit_code", std::int64_t{3}}}, stderrLog},
      {shared(SyncError::syncFailed("no code")), "SyncError", "syncFailed", "Sync failed: no code", std::nullopt},
      {shared(SyncError::interrupted(stderrLog.body)), "SyncError", "interrupted",
       "Sync was interrupted because the disk was ejected. Your save may be incomplete \u2014 try ejecting through "
       "the app next time.",
       std::nullopt, stderrLog},
      {shared(SyncError::interrupted()), "SyncError", "interrupted",
       "Sync was interrupted because the disk was ejected. Your save may be incomplete \u2014 try ejecting through "
       "the app next time.",
       std::nullopt},
      {shared(SyncError::partialSave(stderrLog.body)), "SyncError", "partialSave",
       "Your latest changes were saved to Tolvane's internal snapshot, but your folder could not be updated and "
       "still has its previous contents. Your data is safe \u2014 it will be restored automatically the next time "
       "you mount this disk.",
       std::nullopt, stderrLog},
      {shared(SyncError::partialSaveDataPreserved("/data/recovered/x")), "SyncError", "partialSaveDataPreserved",
       "The disk was removed, but its last save could not be written to your folder, which still has its previous "
       "contents.\nYour files are safely preserved in an internal path.",
       std::nullopt},
      {shared(SyncError::networkError(stderrLog.body)), "SyncError", "networkError",
       "A network error occurred during sync.", std::nullopt},
      // UnmountError
      {shared(UnmountError::helperRefused("umount: /home/u/A: target is busy.")), "UnmountError", "helperRefused",
       "Failed to unmount Tolvane: umount: /home/u/A: target is busy.",
       Props{{"helper_code", text("helper_refused")}, {"is_resource_busy", true}}},
      {shared(UnmountError::helperRefused("not permitted")), "UnmountError", "helperRefused",
       "Failed to unmount Tolvane: not permitted",
       Props{{"helper_code", text("helper_refused")}, {"is_resource_busy", false}}},
      {shared(UnmountError::unmountFailed("Resource busy")), "UnmountError", "unmountFailed",
       "Failed to unmount Tolvane: Resource busy", Props{{"helper_code", text("transport_failure")}}},
      // VolumeCreationError
      {shared(VolumeCreationError::invalidPath(PathValidationError::reservedLocation())), "VolumeCreationError",
       "invalidPath",
       "This folder is reserved for sandboxed apps (Flatpak or Snap). It cannot be used as a Tolvane mount point. "
       "Choose a different location.",
       Props{{"helper_code", text("invalid_path")}, {"path_validation", text("reservedLocation")}}},
      {shared(VolumeCreationError::invalidPath(PathValidationError::nonDirectory())), "VolumeCreationError",
       "invalidPath", "Cannot create: The chosen path is not a directory.",
       Props{{"helper_code", text("invalid_path")}, {"path_validation", text("nonDirectory")}}},
      {shared(VolumeCreationError::invalidPath(PathValidationError::ancestorIsMountPoint())), "VolumeCreationError",
       "invalidPath", "Cannot create: The chosen path is inside another Tolvane.",
       Props{{"helper_code", text("invalid_path")}, {"path_validation", text("ancestorIsMountPoint")}}},
      {shared(VolumeCreationError::invalidPath(PathValidationError::containsMountPoint())), "VolumeCreationError",
       "invalidPath", "Cannot create: The chosen path contains another mounted volume.",
       Props{{"helper_code", text("invalid_path")}, {"path_validation", text("containsMountPoint")}}},
      {shared(VolumeCreationError::fullDiskAccessRequired("/home/u/A")), "VolumeCreationError",
       "fullDiskAccessRequired",
       "Access for the helper is required to create a Tolvane at this location. Although it runs as root, the helper "
       "cannot reach this folder: a security policy such as AppArmor or SELinux confines it, or a network or FUSE "
       "file system refuses root.",
       Props{{"helper_code", text("fda_required")}}},
      {shared(VolumeCreationError::helperRefused("no")), "VolumeCreationError", "helperRefused",
       "Failed to create Tolvane: no", Props{{"helper_code", text("helper_refused")}}},
      {shared(VolumeCreationError::creationFailed("gone")), "VolumeCreationError", "creationFailed",
       "Failed to create Tolvane: gone", Props{{"helper_code", text("transport_failure")}}},
      {shared(VolumeCreationError::folderTooLarge("/home/u/A", 2'000'000'000, 1'073'741'824)), "VolumeCreationError",
       "folderTooLarge",
       "Cannot create: the folder at /home/u/A holds 2 GB, which does not fit the selected 1.07 GB size. Choose a "
       "larger size or move files out of the folder.",
       Props{{"helper_code", text("folder_too_large")}}},
      {shared(VolumeCreationError::nameAlreadyExists()), "VolumeCreationError", "nameAlreadyExists",
       "A Tolvane already exists with that name.", Props{{"helper_code", text("name_taken")}}},
      // HelperError: the message is the sentence.
      {shared(HelperError::fullDiskAccessRequired("M1")), "HelperError", "fullDiskAccessRequired", "M1",
       Props{{"helper_code", text("fda_required")}}},
      {shared(HelperError::reservedLocation("M2")), "HelperError", "reservedLocation", "M2",
       Props{{"helper_code", text("reserved_location")}}},
      {shared(HelperError::helperRefused("M3")), "HelperError", "helperRefused", "M3",
       Props{{"helper_code", text("helper_refused")}}},
      {shared(HelperError::transportFailure("M4")), "HelperError", "transportFailure", "M4",
       Props{{"helper_code", text("transport_failure")}}},
      // RepositoryError
      {shared(RepositoryError::loadFailed("disk I/O error")), "RepositoryError", "loadFailed",
       "Failed to load volume repository: disk I/O error", std::nullopt},
      {shared(RepositoryError::saveFailed("database is locked")), "RepositoryError", "saveFailed",
       "Failed to save volume repository: database is locked", std::nullopt},
      {shared(RepositoryError::orphanContainerPurged("ABC")), "RepositoryError", "orphanContainerPurged",
       "Purged orphan sync container: ABC", std::nullopt},
      {shared(RepositoryError::orphanContainerPurgeFailed("ABC", "Permission denied")), "RepositoryError",
       "orphanContainerPurgeFailed", "Failed to purge orphan sync container ABC: Permission denied", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.typeName) + "." + std::string(row.caseName) + ": " + row.sentence);
    EXPECT_EQ(row.error->typeName(), row.typeName);
    EXPECT_EQ(row.error->caseName(), row.caseName);
    EXPECT_EQ(caseName(*row.error), row.caseName);
    EXPECT_EQ(row.error->errorDescription(), row.sentence);
    EXPECT_EQ(std::string(row.error->what()), row.sentence);
    EXPECT_EQ(row.error->telemetryProperties(), row.tags);
    EXPECT_EQ(row.error->telemetryAttachment(), row.attachment);
    // The texts are Linux's: no macOS place, program or setting.
    for (const char* macOnly : {"macOS", "Library/", "Tolvane.app", "Finder", "System Settings", "Full Disk Access"}) {
      EXPECT_EQ(row.sentence.find(macOnly), std::string::npos) << macOnly;
    }
  }
}

TEST(ErrorTypesTest, DatesInTextsFollowTheLocalZoneInOneFixedForm) {
  ::setenv("TZ", "Asia/Kolkata", 1);  // +05:30 moves both the hour and the minute.
  ::tzset();
  const auto error = MountError::externalUnmountWithDataLoss(kUnmountedAt, kLastSync, false);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(*error.errorDescription(),
            "This volume was unmounted while Tolvane was not running. Tolvane restored it from its last save "
            "(2025-03-14 14:56); changes made after that are lost.");
}

TEST(ErrorTypesTest, HelperFailuresConvertByTheirCase) {
  struct Case {
    HelperError helper;
    MountError mount;
    VolumeCreationError creation;
    UnmountError unmount;
  };
  const std::vector<Case> cases = {
      {HelperError::fullDiskAccessRequired("M"), MountError::fullDiskAccessRequired("/p"),
       VolumeCreationError::fullDiskAccessRequired("/p"), UnmountError::helperRefused("M")},
      {HelperError::reservedLocation("M"), MountError::invalidPath(PathValidationError::reservedLocation()),
       VolumeCreationError::invalidPath(PathValidationError::reservedLocation()), UnmountError::helperRefused("M")},
      {HelperError::helperRefused("M"), MountError::helperRefused("M"), VolumeCreationError::helperRefused("M"),
       UnmountError::helperRefused("M")},
      {HelperError::transportFailure("M"), MountError::mountFailed("M"), VolumeCreationError::creationFailed("M"),
       UnmountError::unmountFailed("M")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.helper.caseName());
    EXPECT_EQ(MountError::fromHelperError(c.helper, "/p"), c.mount);
    EXPECT_EQ(VolumeCreationError(c.helper, "/p"), c.creation);
    EXPECT_EQ(UnmountError(c.helper), c.unmount);
  }
  // The same failure carries the same code whichever operation it ended.
  const auto transport = HelperError::transportFailure("M");
  const auto code = TelemetryValue(std::string("transport_failure"));
  EXPECT_EQ(MountError::fromHelperError(transport, "/p").telemetryProperties()->at("helper_code"), code);
  EXPECT_EQ(VolumeCreationError(transport, "/p").telemetryProperties()->at("helper_code"), code);
  EXPECT_EQ(UnmountError(transport).telemetryProperties()->at("helper_code"), code);
}

TEST(ErrorTypesTest, EqualityComparesCaseAndPayload) {
  EXPECT_NE(MountError::invalidPath(PathValidationError::alreadyMounted("/a")),
            MountError::invalidPath(PathValidationError::duplicateOfExistingVolume("/a")));
  EXPECT_NE(MountError::folderTooLarge("/a", 2, 1), MountError::folderTooLarge("/a", 3, 1));
  EXPECT_EQ(MountError::externalUnmountWithDataLoss(kUnmountedAt, std::nullopt, true),
            MountError::externalUnmountWithDataLoss(kUnmountedAt, std::nullopt, true));
  EXPECT_NE(MountError::externalUnmountWithDataLoss(kUnmountedAt, std::nullopt, true),
            MountError::externalUnmountWithDataLoss(kUnmountedAt, kLastSync, true));
  EXPECT_NE(HelperError::helperRefused("M"), HelperError::transportFailure("M"));
  EXPECT_EQ(RepositoryError::loadFailed("x"), RepositoryError::loadFailed("x"));
  EXPECT_NE(RepositoryError::loadFailed("x"), RepositoryError::saveFailed("x"));
}

TEST(ErrorTypesTest, SyncErrorsAreEqualWhenTheirSentencesAre) {
  EXPECT_EQ(SyncError::syncFailed("r", 1, "a"), SyncError::syncFailed("r", 7, std::nullopt));
  EXPECT_NE(SyncError::syncFailed("r"), SyncError::syncFailed("s"));
  EXPECT_EQ(SyncError::partialSaveDataPreserved("/x"), SyncError::partialSaveDataPreserved("/y"));
  EXPECT_EQ(SyncError::interrupted("a"), SyncError::interrupted());
  EXPECT_NE(SyncError::interrupted(), SyncError::partialSave());
}

TEST(ErrorTypesTest, SyncErrorStandardErrorBytes) {
  EXPECT_EQ(SyncError::syncFailed("r", 1, "e").stderrData(), "e");
  EXPECT_EQ(SyncError::interrupted("e").stderrData(), "e");
  EXPECT_EQ(SyncError::partialSave().stderrData(), std::nullopt);
  EXPECT_EQ(SyncError::networkError("e").stderrData(), "e");  // Kept, though never attached.
  EXPECT_EQ(SyncError::partialSaveDataPreserved("/x").stderrData(), std::nullopt);
}

TEST(ErrorTypesTest, BusyRefusals) {
  EXPECT_TRUE(UnmountError::isResourceBusyMessage("RESOURCE BUSY"));
  EXPECT_TRUE(UnmountError::isResourceBusyMessage("umount failed: Device or resource busy"));
  EXPECT_TRUE(UnmountError::isResourceBusyMessage("umount: /home/u/A: target is busy."));
  EXPECT_FALSE(UnmountError::isResourceBusyMessage("resource  busy"));
  EXPECT_FALSE(UnmountError::isResourceBusyMessage("not mounted."));
  EXPECT_TRUE(UnmountError::helperRefused("Resource Busy").isResourceBusy());
  // The reason of a transport failure is not examined.
  EXPECT_FALSE(UnmountError::unmountFailed("resource busy").isResourceBusy());
}

TEST(ErrorTypesTest, PathValidationErrorStandsAloneOnlyForReservedLocations) {
  EXPECT_TRUE(PathValidationError::reservedLocation().isSelfContained());
  for (const auto& error : {PathValidationError::alreadyMounted("/a"), PathValidationError::duplicateOfExistingVolume("/a"),
                            PathValidationError::parentMissing(), PathValidationError::nonDirectory(),
                            PathValidationError::ancestorIsMountPoint(), PathValidationError::containsMountPoint()}) {
    EXPECT_FALSE(error.isSelfContained()) << error.caseName();
    EXPECT_EQ(std::string(error.what()), error.errorDescription());
  }
}

}  // namespace
}  // namespace tolvane
