/*
 * Pins down, value by value, what the error types report: the sentence a user reads, the telemetry
 * tags, the attachment, and the rules for equality and conversion. The first test sends one large
 * table through the common base type; later tests assemble expected sentences from shared pieces
 * or compare errors with each other. Dates in the sentences depend on the process-wide time zone,
 * which a global test environment sets to UTC before any test runs, and the one test that changes
 * it puts UTC back. The expected wording is spelled out here, so changing a text in an error type
 * means changing it here as well.
 */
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
  // googletest calls this once, before the first test. The final 1 makes setenv replace a TZ that
  // the machine already sets, and tzset makes the C library read the variable again. A conversion
  // such as localtime_r need not reread TZ by itself, so changing the variable alone might have no
  // effect.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};
// Registration happens while static objects are initialised, before the tests start. googletest
// takes ownership of the environment and deletes it, so nothing here may delete it; the variable
// exists to make the call run.
const auto* const kUtcZone = ::testing::AddGlobalTestEnvironment(new UtcZone);

// The half second shows that the unmounted_at tag keeps milliseconds: it must read
// 2025-03-15T08:01:02.500Z. The value is a point in system time, so TZ does not move it; only its
// rendering in local time depends on the zone.
const Timestamp kUnmountedAt = std::chrono::sys_days{std::chrono::year{2025} / 3 / 15} + 8h + 1min + 2s + 500ms;
// The 53 seconds show that a sentence cuts the time to the minute instead of rounding it:
// 09:26:53.250 reads 09:26, where rounding would give 09:27. The last_sync_at tag keeps the full
// value, 2025-03-14T09:26:53.250Z.
const Timestamp kLastSync = std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + 9h + 26min + 53s + 250ms;

// Lets one table hold errors of different classes by handing each out as a pointer to their base.
// E has to derive from TolvaneError, or the returned pointer does not convert.
template <typename E>
std::shared_ptr<const TolvaneError> shared(E error) {
  // The object is made as E, not as the base, so the derived class and its payload survive;
  // copying into a TolvaneError would slice them off.
  return std::make_shared<E>(std::move(error));
}

// Goes through std::string so the tag value explicitly holds text. A tag value can also hold a
// bool, an integer or nothing, and a bare literal would leave the choice between them to the
// conversion rules for a char pointer.
TelemetryValue text(const char* value) { return std::string(value); }

using ForeignKind = platform::ForeignControl::Kind;

// One error and what its accessors must return. The table fills rows with designated initialisers,
// which C++ accepts only in the order the fields are declared, so reordering these fields breaks
// every row that names them.
struct Row {
  // Held as the base type, so the checks cover what a caller sees who knows only that it has a
  // TolvaneError.
  std::shared_ptr<const TolvaneError> error;
  // A view, not a copy. It may point only at text that outlives the table, as the string literals
  // in the rows do; a temporary string would leave it dangling.
  std::string_view typeName;
  std::string_view caseName;
  // Sizes in it follow the capacity's unit. A capacity of 10'000'000 reads as 10 MB in decimal,
  // and 12'300'000 bytes beside it as 12.3 MB. A capacity of 16 << 20 is 16'777'216 bytes and
  // reads as 16 MB, so 20'000'000 bytes are divided by 1'048'576 too: 19.07, shown as 20. In the
  // GB row 2'000'000'000 / 1'073'741'824 is 1.86, shown as 1.9.
  std::string sentence;
  // No value means the error reports no tags at all. That differs from a tag that is present but
  // empty: an unmount without a known last save still has last_sync_at, holding std::monostate.
  std::optional<Props> tags;
  // Defaults to none, so a row names it only when it expects a log. The networkError row is given
  // stderr bytes and leaves this out, which asserts that those bytes are not attached.
  std::optional<ErrorAttachment> attachment = std::nullopt;
};

// What lets another user change a place root would act on: uid 1000, named "u" unless told otherwise.
platform::ForeignControl foreign(platform::ForeignControl::Kind kind, std::string path, bool inside = false,
                                 std::string ownerName = "u") {
  // Every field is filled whatever the kind, and the sentence picks those its kind needs. A row
  // for another owner therefore also carries an error number, which must not show up in its text.
  platform::ForeignControl control;
  control.kind = kind;
  // The place that is under someone else's control, which need not be the folder asked for. For
  // the folder "/home/u/b/p/profile.d" the rows pass "/home/u/b", a directory on the way to it,
  // and the sentence must name both.
  control.path = std::move(path);
  // True when the place lies within the chosen folder instead of on the way to it; the sentence
  // then says "inside it" after the path.
  control.inside = inside;
  // Stands in for the name when the name is empty: the suggested command then uses sudo's form for
  // a numeric user, sudo -u '#1000', instead of sudo -u u.
  control.owner = 1000;
  control.ownerName = std::move(ownerName);
  // Shown only for the unexamined kind, as the system's text for the error: "cannot be examined
  // (Input/output error)".
  control.error = EIO;
  return control;
}

// Every error value the system can show: its sentence, its telemetry tags and its attachment.
TEST(ErrorTypesTest, ValueGivesSentenceTagsAndAttachment) {
  // The length is given by hand: "ERROR : x" is 9 bytes, the newline makes 10 and \xff makes 11.
  // The byte 0xff never occurs in valid UTF-8, so the rows using this also show that the log
  // passes through byte for byte, without being decoded or cleaned. A change to the literal needs
  // a new count.
  const ErrorAttachment stderrLog{"rclone-error.log", "text/plain", std::string("ERROR : x\n\xff", 11)};
  // Where a type takes optional arguments, rows cover it with and without them. syncFailed with
  // exit code 3 gives an exit_code tag and, given stderr, an attachment; with the reason alone it
  // gives neither. volumeBusy without a known role says "Another Tolvane process" and tags the
  // holder as "unknown". A new case of one of these types belongs here, since nothing in the loop
  // below notices that a case has no row.
  const std::vector<Row> rows = {
      // MountError
      {.error = shared(MountError::invalidPath(PathValidationError::reservedLocation())),
       .typeName = "MountError",
       .caseName = "invalidPath",
       .sentence =
           "This folder is reserved for sandboxed apps (Flatpak or Snap). It cannot be used as a Tolvane mount point. "
           "Choose a different location.",
       .tags = Props{{"helper_code", text("invalid_path")}, {"path_validation", text("reservedLocation")}}},
      {.error = shared(MountError::invalidPath(PathValidationError::parentMissing())),
       .typeName = "MountError",
       .caseName = "invalidPath",
       .sentence = "Cannot mount: The parent directory does not exist.",
       .tags = Props{{"helper_code", text("invalid_path")}, {"path_validation", text("parentMissing")}}},
      {.error = shared(MountError::invalidPath(PathValidationError::alreadyMounted("/home/u/A"))),
       .typeName = "MountError",
       .caseName = "invalidPath",
       .sentence = "Cannot mount: /home/u/A is already in use as a mount point.",
       .tags = Props{{"helper_code", text("invalid_path")}, {"path_validation", text("alreadyMounted")}}},
      {.error = shared(MountError::invalidPath(PathValidationError::duplicateOfExistingVolume("/home/u/A"))),
       .typeName = "MountError",
       .caseName = "invalidPath",
       .sentence = "Cannot mount: /home/u/A is already in use as a mount point.",
       .tags = Props{{"helper_code", text("invalid_path")}, {"path_validation", text("duplicateOfExistingVolume")}}},
      {.error = shared(MountError::fullDiskAccessRequired("/home/u/A")),
       .typeName = "MountError",
       .caseName = "fullDiskAccessRequired",
       .sentence =
           "Access for the helper is required to mount a Tolvane at this location. Although it runs as root, the "
           "helper "
           "cannot reach this folder: a security policy such as AppArmor or SELinux confines it, or a network or FUSE "
           "file system refuses root.",
       .tags = Props{{"helper_code", text("fda_required")}}},
      {.error = shared(MountError::helperRefused("no")),
       .typeName = "MountError",
       .caseName = "helperRefused",
       .sentence = "Failed to remount Tolvane: no",
       .tags = Props{{"helper_code", text("helper_refused")}}},
      {.error = shared(MountError::mountFailed("gone")),
       .typeName = "MountError",
       .caseName = "mountFailed",
       .sentence = "Failed to remount Tolvane: gone",
       .tags = Props{{"helper_code", text("transport_failure")}}},
      {.error = shared(MountError::folderTooLarge("/home/u/A", 12'300'000, 10'000'000)),
       .typeName = "MountError",
       .caseName = "folderTooLarge",
       .sentence =
           "Cannot mount: the folder at /home/u/A holds 12.3 MB, which exceeds the volume's 10 MB capacity. Resize the "
           "volume to at least 12.3 MB first, or move files out of the folder.",
       .tags = Props{{"helper_code", text("folder_too_large")}}},
      // A size given in MB reads in MB, the folder rounded up to the size that holds it.
      {.error = shared(MountError::folderTooLarge("/home/u/A", 20'000'000, 16 << 20)),
       .typeName = "MountError",
       .caseName = "folderTooLarge",
       .sentence =
           "Cannot mount: the folder at /home/u/A holds 20 MB, which exceeds the volume's 16 MB capacity. Resize the "
           "volume to at least 20 MB first, or move files out of the folder.",
       .tags = Props{{"helper_code", text("folder_too_large")}}},
      {.error = shared(MountError::externalUnmountWithDataLoss(kUnmountedAt, kLastSync, true)),
       .typeName = "MountError",
       .caseName = "externalUnmountWithDataLoss",
       .sentence =
           "This volume was unmounted while Tolvane was not running. Its last save (2025-03-14 09:26) didn't finish: "
           "Tolvane restored what it had saved; some files may be missing or older.",
       .tags = Props{{"reason", text("external_unmount")},
                     {"unmounted_at", text("2025-03-15T08:01:02.500Z")},
                     {"last_sync_at", text("2025-03-14T09:26:53.250Z")},
                     {"snapshot_incomplete", true}}},
      {.error = shared(MountError::externalUnmountWithDataLoss(kUnmountedAt, std::nullopt, true)),
       .typeName = "MountError",
       .caseName = "externalUnmountWithDataLoss",
       .sentence = "This volume was unmounted while Tolvane was not running. Its last save didn't finish: Tolvane "
                   "restored what "
                   "it had saved; some files may be missing or older.",
       .tags = Props{{"reason", text("external_unmount")},
                     {"unmounted_at", text("2025-03-15T08:01:02.500Z")},
                     {"last_sync_at", std::monostate{}},
                     {"snapshot_incomplete", true}}},
      {.error = shared(MountError::externalUnmountWithDataLoss(kUnmountedAt, kLastSync, false)),
       .typeName = "MountError",
       .caseName = "externalUnmountWithDataLoss",
       .sentence = "This volume was unmounted while Tolvane was not running. Tolvane restored it from its last save "
                   "(2025-03-14 09:26); changes made after that are lost.",
       .tags = Props{{"reason", text("external_unmount")},
                     {"unmounted_at", text("2025-03-15T08:01:02.500Z")},
                     {"last_sync_at", text("2025-03-14T09:26:53.250Z")},
                     {"snapshot_incomplete", false}}},
      {.error = shared(MountError::externalUnmountWithDataLoss(kUnmountedAt, std::nullopt, false)),
       .typeName = "MountError",
       .caseName = "externalUnmountWithDataLoss",
       .sentence =
           "This volume was unmounted while Tolvane was not running. Tolvane restored it from its last save; changes "
           "made after that are lost.",
       .tags = Props{{"reason", text("external_unmount")},
                     {"unmounted_at", text("2025-03-15T08:01:02.500Z")},
                     {"last_sync_at", std::monostate{}},
                     {"snapshot_incomplete", false}}},
      {.error = shared(MountError::volumeBusy(ClaimRole::app)),
       .typeName = "MountError",
       .caseName = "volumeBusy",
       .sentence = "Cannot mount: The Tolvane app is already working on this Tolvane. Try again when it is done.",
       .tags = Props{{"reason", text("volume_busy")}, {"holder", text("app")}}},
      {.error = shared(MountError::volumeBusy(ClaimRole::cli)),
       .typeName = "MountError",
       .caseName = "volumeBusy",
       .sentence = "Cannot mount: The tolvane command is already working on this Tolvane. Try again when it is done.",
       .tags = Props{{"reason", text("volume_busy")}, {"holder", text("cli")}}},
      {.error = shared(MountError::volumeBusy(ClaimRole::helperJob)),
       .typeName = "MountError",
       .caseName = "volumeBusy",
       .sentence =
           "Cannot mount: Tolvane's background helper is already working on this Tolvane. Try again when it is done.",
       .tags = Props{{"reason", text("volume_busy")}, {"holder", text("helperJob")}}},
      {.error = shared(MountError::volumeBusy(std::nullopt)),
       .typeName = "MountError",
       .caseName = "volumeBusy",
       .sentence =
           "Cannot mount: Another Tolvane process is already working on this Tolvane. Try again when it is done.",
       .tags = Props{{"reason", text("volume_busy")}, {"holder", text("unknown")}}},
      // SyncError
      {.error = shared(SyncError::syncFailed("exit 3", 3, stderrLog.body)),
       .typeName = "SyncError",
       .caseName = "syncFailed",
       .sentence = "Sync failed: exit 3",
       .tags = Props{{"exit_code", std::int64_t{3}}},
       .attachment = stderrLog},
      {.error = shared(SyncError::syncFailed("no code")),
       .typeName = "SyncError",
       .caseName = "syncFailed",
       .sentence = "Sync failed: no code",
       .tags = std::nullopt},
      {.error = shared(SyncError::interrupted(stderrLog.body)),
       .typeName = "SyncError",
       .caseName = "interrupted",
       .sentence =
           "Sync was interrupted because the disk was ejected. Your save may be incomplete \u2014 try ejecting through "
           "the app next time.",
       .tags = std::nullopt,
       .attachment = stderrLog},
      {.error = shared(SyncError::interrupted()),
       .typeName = "SyncError",
       .caseName = "interrupted",
       .sentence =
           "Sync was interrupted because the disk was ejected. Your save may be incomplete \u2014 try ejecting through "
           "the app next time.",
       .tags = std::nullopt},
      {.error = shared(SyncError::partialSave(stderrLog.body)),
       .typeName = "SyncError",
       .caseName = "partialSave",
       .sentence =
           "Your latest changes were saved to Tolvane's internal snapshot, but your folder could not be updated and "
           "still has its previous contents. Your data is safe \u2014 it will be restored automatically the next time "
           "you mount this disk.",
       .tags = std::nullopt,
       .attachment = stderrLog},
      {.error = shared(SyncError::notCopiedBack("the volume's snapshot in /root/.local/share/Tolvane/sync/X/snapshot",
                                                "/home/u/b/p/profile.d", foreign(ForeignKind::otherOwner, "/home/u/b"),
                                                "/root/.local/share/Tolvane/sync/X/snapshot")),
       .typeName = "SyncError",
       .caseName = "partialSave",
       .sentence =
           "Your latest changes were saved to the volume's snapshot in /root/.local/share/Tolvane/sync/X/snapshot, "
           "but not copied back into \"/home/u/b/p/profile.d\": \"/home/u/b\" belongs to another user, and "
           "root copies nothing into a place another user can change. They stay there; copy them into the "
           "folder yourself. Do it as that user, root only reading them (sudo tar -C "
           "\"/root/.local/share/Tolvane/sync/X/snapshot\" -c . | sudo -u u tar -C \"/home/u/b/p/profile.d\" "
           "-xp).",
       .tags = std::nullopt},
      {.error = shared(SyncError::partialSaveDataPreserved("/data/recovered/x")),
       .typeName = "SyncError",
       .caseName = "partialSaveDataPreserved",
       .sentence =
           "The disk was removed, but its last save could not be written to your folder, which still has its previous "
           "contents.\nYour files are safely preserved in an internal path.",
       .tags = std::nullopt},
      {.error = shared(SyncError::networkError(stderrLog.body)),
       .typeName = "SyncError",
       .caseName = "networkError",
       .sentence = "A network error occurred during sync.",
       .tags = std::nullopt},
      // UnmountError
      {.error = shared(UnmountError::helperRefused("umount: /home/u/A: target is busy.")),
       .typeName = "UnmountError",
       .caseName = "helperRefused",
       .sentence = "Failed to unmount Tolvane: umount: /home/u/A: target is busy.",
       .tags = Props{{"helper_code", text("helper_refused")}, {"is_resource_busy", true}}},
      {.error = shared(UnmountError::helperRefused("not permitted")),
       .typeName = "UnmountError",
       .caseName = "helperRefused",
       .sentence = "Failed to unmount Tolvane: not permitted",
       .tags = Props{{"helper_code", text("helper_refused")}, {"is_resource_busy", false}}},
      {.error = shared(UnmountError::unmountFailed("Resource busy")),
       .typeName = "UnmountError",
       .caseName = "unmountFailed",
       .sentence = "Failed to unmount Tolvane: Resource busy",
       .tags = Props{{"helper_code", text("transport_failure")}}},
      // VolumeCreationError
      {.error = shared(VolumeCreationError::invalidPath(PathValidationError::reservedLocation())),
       .typeName = "VolumeCreationError",
       .caseName = "invalidPath",
       .sentence =
           "This folder is reserved for sandboxed apps (Flatpak or Snap). It cannot be used as a Tolvane mount point. "
           "Choose a different location.",
       .tags = Props{{"helper_code", text("invalid_path")}, {"path_validation", text("reservedLocation")}}},
      {.error = shared(VolumeCreationError::invalidPath(PathValidationError::nonDirectory())),
       .typeName = "VolumeCreationError",
       .caseName = "invalidPath",
       .sentence = "Cannot create: The chosen path is not a directory.",
       .tags = Props{{"helper_code", text("invalid_path")}, {"path_validation", text("nonDirectory")}}},
      {.error = shared(VolumeCreationError::invalidPath(PathValidationError::ancestorIsMountPoint())),
       .typeName = "VolumeCreationError",
       .caseName = "invalidPath",
       .sentence = "Cannot create: The chosen path is inside another Tolvane.",
       .tags = Props{{"helper_code", text("invalid_path")}, {"path_validation", text("ancestorIsMountPoint")}}},
      {.error = shared(VolumeCreationError::invalidPath(PathValidationError::containsMountPoint())),
       .typeName = "VolumeCreationError",
       .caseName = "invalidPath",
       .sentence = "Cannot create: The chosen path contains another mounted volume.",
       .tags = Props{{"helper_code", text("invalid_path")}, {"path_validation", text("containsMountPoint")}}},
      // Root's volumes: every reason another user controls the place, and the way out of each.
      {.error = shared(VolumeCreationError::invalidPath(
           PathValidationError::notRootsAlone("/home/u/b/p/profile.d", foreign(ForeignKind::otherOwner, "/home/u/b")))),
       .typeName = "VolumeCreationError",
       .caseName = "invalidPath",
       .sentence = "Cannot mount Tolvane at \"/home/u/b/p/profile.d\": \"/home/u/b\" belongs to another user. Run "
                   "tolvane as that user (sudo -u u tolvane create \u2026) to keep a volume there.",
       .tags = Props{{"helper_code", text("invalid_path")}, {"path_validation", text("notRootsAlone")}}},
      {.error = shared(MountError::invalidPath(PathValidationError::notRootsAlone(
           "/srv/data", foreign(ForeignKind::otherOwner, "/srv/data/theirs", true, "")))),
       .typeName = "MountError",
       .caseName = "invalidPath",
       .sentence = "Cannot mount Tolvane at \"/srv/data\": \"/srv/data/theirs\" inside it belongs to another user. "
                   "Run tolvane as that user (sudo -u '#1000' tolvane create \u2026) to keep a volume there.",
       .tags = Props{{"helper_code", text("invalid_path")}, {"path_validation", text("notRootsAlone")}}},
      {.error = shared(MountError::invalidPath(
           PathValidationError::notRootsAlone("/srv/shared/x", foreign(ForeignKind::writableByOthers, "/srv/shared")))),
       .typeName = "MountError",
       .caseName = "invalidPath",
       .sentence = "Cannot mount Tolvane at \"/srv/shared/x\": \"/srv/shared\" is writable by other users. Root "
                   "keeps a volume only where no other user can change the folder, the way to it or what it holds: "
                   "make it writable by root alone (chmod go-w \"/srv/shared\"), or run tolvane as the user the "
                   "folder is for.",
       .tags = Props{{"helper_code", text("invalid_path")}, {"path_validation", text("notRootsAlone")}}},
      {.error = shared(MountError::invalidPath(
           PathValidationError::notRootsAlone("/var/run/x", foreign(ForeignKind::symbolicLink, "/var/run")))),
       .typeName = "MountError",
       .caseName = "invalidPath",
       .sentence = "Cannot mount Tolvane at \"/var/run/x\": \"/var/run\" is a symbolic link. Root keeps a volume "
                   "only where no other user can change the folder or the way to it, and follows no symbolic link "
                   "there: name the folder by its real path.",
       .tags = Props{{"helper_code", text("invalid_path")}, {"path_validation", text("notRootsAlone")}}},
      {.error = shared(MountError::invalidPath(
           PathValidationError::notRootsAlone("/net/x", foreign(ForeignKind::unexamined, "/net/x", true)))),
       .typeName = "MountError",
       .caseName = "invalidPath",
       .sentence = "Cannot mount Tolvane at \"/net/x\": \"/net/x\" inside it cannot be examined (Input/output "
                   "error). Root keeps a volume only where it can tell that no other user can change the folder, the "
                   "way to it or what it holds.",
       .tags = Props{{"helper_code", text("invalid_path")}, {"path_validation", text("notRootsAlone")}}},
      {.error = shared(VolumeCreationError::fullDiskAccessRequired("/home/u/A")),
       .typeName = "VolumeCreationError",
       .caseName = "fullDiskAccessRequired",
       .sentence =
           "Access for the helper is required to create a Tolvane at this location. Although it runs as root, the "
           "helper "
           "cannot reach this folder: a security policy such as AppArmor or SELinux confines it, or a network or FUSE "
           "file system refuses root.",
       .tags = Props{{"helper_code", text("fda_required")}}},
      {.error = shared(VolumeCreationError::helperRefused("no")),
       .typeName = "VolumeCreationError",
       .caseName = "helperRefused",
       .sentence = "Failed to create Tolvane: no",
       .tags = Props{{"helper_code", text("helper_refused")}}},
      {.error = shared(VolumeCreationError::creationFailed("gone")),
       .typeName = "VolumeCreationError",
       .caseName = "creationFailed",
       .sentence = "Failed to create Tolvane: gone",
       .tags = Props{{"helper_code", text("transport_failure")}}},
      {.error = shared(VolumeCreationError::folderTooLarge("/home/u/A", 2'000'000'000, 1'073'741'824)),
       .typeName = "VolumeCreationError",
       .caseName = "folderTooLarge",
       .sentence =
           "Cannot create: the folder at /home/u/A holds 1.9 GB, which does not fit the selected 1 GB size. Choose a "
           "larger size or move files out of the folder.",
       .tags = Props{{"helper_code", text("folder_too_large")}}},
      {.error = shared(VolumeCreationError::nameAlreadyExists()),
       .typeName = "VolumeCreationError",
       .caseName = "nameAlreadyExists",
       .sentence = "A Tolvane already exists with that name.",
       .tags = Props{{"helper_code", text("name_taken")}}},
      // HelperError: the message is the sentence.
      {.error = shared(HelperError::fullDiskAccessRequired("M1")),
       .typeName = "HelperError",
       .caseName = "fullDiskAccessRequired",
       .sentence = "M1",
       .tags = Props{{"helper_code", text("fda_required")}}},
      {.error = shared(HelperError::reservedLocation("M2")),
       .typeName = "HelperError",
       .caseName = "reservedLocation",
       .sentence = "M2",
       .tags = Props{{"helper_code", text("reserved_location")}}},
      {.error = shared(HelperError::helperRefused("M3")),
       .typeName = "HelperError",
       .caseName = "helperRefused",
       .sentence = "M3",
       .tags = Props{{"helper_code", text("helper_refused")}}},
      {.error = shared(HelperError::transportFailure("M4")),
       .typeName = "HelperError",
       .caseName = "transportFailure",
       .sentence = "M4",
       .tags = Props{{"helper_code", text("transport_failure")}}},
      // RepositoryError
      {.error = shared(RepositoryError::loadFailed("disk I/O error")),
       .typeName = "RepositoryError",
       .caseName = "loadFailed",
       .sentence = "Failed to load volume repository: disk I/O error",
       .tags = std::nullopt},
      {.error = shared(RepositoryError::saveFailed("database is locked")),
       .typeName = "RepositoryError",
       .caseName = "saveFailed",
       .sentence = "Failed to save volume repository: database is locked",
       .tags = std::nullopt},
      {.error = shared(RepositoryError::orphanContainerPurged("ABC")),
       .typeName = "RepositoryError",
       .caseName = "orphanContainerPurged",
       .sentence = "Purged orphan sync container: ABC",
       .tags = std::nullopt},
      {.error = shared(RepositoryError::orphanContainerPurgeFailed("ABC", "Permission denied")),
       .typeName = "RepositoryError",
       .caseName = "orphanContainerPurgeFailed",
       .sentence = "Failed to purge orphan sync container ABC: Permission denied",
       .tags = std::nullopt},
  };
  // Uses EXPECT checks throughout, so one wrong row does not hide the results of the rows after
  // it.
  for (const auto& row : rows) {
    // A failure inside the loop would otherwise point at the same few lines for every row. The
    // sentence is part of the label because type and case repeat, as in the four
    // externalUnmountWithDataLoss rows.
    SCOPED_TRACE(std::string(row.typeName) + "." + std::string(row.caseName) + ": " + row.sentence);
    EXPECT_EQ(row.error->typeName(), row.typeName);
    EXPECT_EQ(row.error->caseName(), row.caseName);
    // The free function gets only the base reference and must agree with the member, so a name
    // logged through it matches the one the error gives itself.
    EXPECT_EQ(caseName(*row.error), row.caseName);
    // The description is optional. Comparing it with a plain string also fails when it is empty,
    // so no separate check for a value is needed.
    EXPECT_EQ(row.error->errorDescription(), row.sentence);
    // what() has to carry the same sentence, so code that handles the error as an ordinary C++
    // exception shows the user the same text.
    EXPECT_EQ(std::string(row.error->what()), row.sentence);
    // Compares the whole set, so an extra tag fails as much as a missing or wrong one, and an
    // empty set is not equal to no set. This is what keeps is_resource_busy on helperRefused,
    // where it is true or false, and off unmountFailed.
    EXPECT_EQ(row.error->telemetryProperties(), row.tags);
    // Covers the file name and media type as well as the bytes. An error that has no stderr must
    // give no attachment, not an empty one.
    EXPECT_EQ(row.error->telemetryAttachment(), row.attachment);
    // The texts are Linux's: no macOS place, program or setting.
    for (const char* macOnly : {"macOS", "Library/", "Tolvane.app", "Finder", "System Settings", "Full Disk Access"}) {
      // Searches the expected text, which speaks for the error's own text only because the two
      // were compared above. The search is case-sensitive: a case named fullDiskAccessRequired
      // passes as long as its sentence avoids the phrase "Full Disk Access".
      EXPECT_EQ(row.sentence.find(macOnly), std::string::npos) << macOnly;
    }
  }
}

// Root saved the volume but copied nothing back into a folder another user can change: the volume is
// down already, so the sentence ends with how to get the saved content in by hand (never with how to
// make a volume there), for each reason and for a local snapshot or a remote store.
TEST(ErrorTypesTest, ContentNotCopiedBackEndsWithHowToCopyItIn) {
  // Appears twice in a local result: within the description of where the content was saved, and as
  // the source directory of the suggested commands. The two reach notCopiedBack as separate
  // arguments.
  const std::string snapshot = "/root/.local/share/Tolvane/sync/X/snapshot";
  const std::string folder = "/srv/data";
  // The words after "saved to" are the first argument of notCopiedBack, taken over unchanged. The
  // rest is fixed up to the colon, where the reason for the refusal follows.
  const std::string localStart = "Your latest changes were saved to the volume's snapshot in " + snapshot +
                                 ", but not copied back into \"/srv/data\": ";
  const std::string remoteStart =
      "Your latest changes were saved to the volume's remote store r:bucket/x, but not copied back into "
      "\"/srv/data\": ";
  // Common to every row, directly after the reason. What follows it depends on the kind of
  // control, on whether the place is inside the folder and on whether a local snapshot exists.
  const std::string keep =
      ", and root copies nothing into a place another user can change. They stay there; copy "
      "them into the folder yourself. ";
  // The "/." after the snapshot makes cp copy what the directory holds, hidden files included,
  // instead of creating a directory named snapshot inside the target. The -a option keeps owners,
  // modes and times.
  const std::string copy = "sudo cp -a \"" + snapshot + "/.\" \"/srv/data\"";
  struct Row {
    // Only a label for the trace; it takes no part in the expected sentence.
    std::string name;
    platform::ForeignControl control;
    // Decides which pair of arguments the loop passes: with true the snapshot path goes along and
    // commands can name it, with false there is no local path to name.
    bool local;
    std::string sentence;
  };
  // When the folder itself or the way to it belongs to another user, the local command is a pipe:
  // root's tar only reads the snapshot, and a second tar running as the owner does the writing.
  // When only something inside is foreign, or others may write, the advice is a plain copy by root
  // after that is put right. A remote save keeps the advice but loses the copy command; for a
  // folder writable by others the chmod remains. The symbolic link row has no command even with a
  // local snapshot, because the folder's real path is not known to the sentence.
  const std::vector<Row> rows = {
      {"the folder is another user's, saved locally", foreign(ForeignKind::otherOwner, folder), true,
       localStart + "\"/srv/data\" belongs to another user" + keep +
           "Do it as that user, root only reading them (sudo tar -C \"" + snapshot +
           "\" -c . | sudo -u u tar -C \"/srv/data\" -xp)."},
      {"an owner without an account", foreign(ForeignKind::otherOwner, folder, false, ""), true,
       localStart + "\"/srv/data\" belongs to another user" + keep +
           "Do it as that user, root only reading them (sudo tar -C \"" + snapshot +
           "\" -c . | sudo -u '#1000' tar -C \"/srv/data\" -xp)."},
      {"the folder is another user's, saved remotely", foreign(ForeignKind::otherOwner, folder), false,
       remoteStart + "\"/srv/data\" belongs to another user" + keep +
           "Fetch them as root into a folder only root can change, then copy them in as that user."},
      {"something in it is another user's", foreign(ForeignKind::otherOwner, "/srv/data/theirs", true), true,
       localStart + "\"/srv/data/theirs\" inside it belongs to another user" + keep +
           "Do it as root once nothing in it is another user's (" + copy + ")."},
      {"something in it is another user's, saved remotely", foreign(ForeignKind::otherOwner, "/srv/data/theirs", true),
       false,
       remoteStart + "\"/srv/data/theirs\" inside it belongs to another user" + keep +
           "Do it as root once nothing in it is another user's."},
      {"writable by others", foreign(ForeignKind::writableByOthers, "/srv"), true,
       localStart + "\"/srv\" is writable by other users" + keep +
           "Do it as root once it is writable by root alone (chmod go-w \"/srv\"; " + copy + ")."},
      {"writable by others, saved remotely", foreign(ForeignKind::writableByOthers, "/srv"), false,
       remoteStart + "\"/srv\" is writable by other users" + keep +
           "Do it as root once it is writable by root alone (chmod go-w \"/srv\")."},
      {"a link on the way", foreign(ForeignKind::symbolicLink, "/srv"), true,
       localStart + "\"/srv\" is a symbolic link" + keep +
           "Do it as root by the folder's real path, once no other user can change it or the way to it."},
      {"not examined", foreign(ForeignKind::unexamined, "/srv/data/x", true), true,
       localStart + "\"/srv/data/x\" inside it cannot be examined (Input/output error)" + keep +
           "Do it as root once it is clear that no other user can change the folder, the way to it or what it holds "
           "(" +
           copy + ")."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The last argument supplies the path for the commands. Passing std::nullopt is what turns the
    // advice into its form for a remote store; the description in the first argument is not
    // searched for a path.
    const auto error =
        row.local ? SyncError::notCopiedBack("the volume's snapshot in " + snapshot, folder, row.control, snapshot)
                  : SyncError::notCopiedBack("the volume's remote store r:bucket/x", folder, row.control, std::nullopt);
    EXPECT_EQ(*error.errorDescription(), row.sentence);
    // notCopiedBack is a way of building a partialSave, not a case of its own, so code that
    // branches on the case name treats it like any other partial save.
    EXPECT_EQ(error.caseName(), "partialSave");
    // At this point the volume exists and its content is saved, so advice to create one would be
    // wrong. The error for a refused mount point, built from the same kind of control, does
    // contain that command.
    EXPECT_EQ(std::string(*error.errorDescription()).find("tolvane create"), std::string::npos);
  }
}

// Root left its volume alone because its path no longer leads to it: the sentence names the step
// not taken, and says where the content is and how to get at it, or that the volume is gone.
TEST(ErrorTypesTest, AVolumeNotAtItsPathSaysWhatWasNotDoneAndWhereItIs) {
  using Step = UnmountError::NotAtItsPath::Step;
  // Pairs the step that was skipped with the opening of the sentence. Only the opening depends on
  // the step, which is why the expected text can be put together from two independent tables.
  struct StepRow {
    Step step;
    std::string start;
  };
  const std::vector<StepRow> steps = {
      {Step::save, "\"Work\" was not saved: "},
      {Step::unmount, "\"Work\" was not saved or unmounted: "},
      {Step::remove, "\"Work\" was not deleted: "},
      {Step::mount, "\"Work\" was not mounted again: "},
  };
  // Used by both places where the volume may still exist. The gone row leaves it out and has a
  // wording of its own.
  const std::string lost =
      "\"/srv/Work\" no longer leads to the volume Tolvane mounted there: a folder on the way was moved, or "
      "replaced by a symbolic link, and root follows no link to a volume. ";
  struct PlaceRow {
    std::string name;
    // The path where the volume is mounted now. Without it the sentence cannot name a place to
    // copy from, so it gives a findmnt command that lists the candidates.
    std::optional<std::string> where;
    // True when the volume is mounted nowhere any more. The sentence then offers no mount to look
    // for and says that the last save was kept.
    bool gone;
    std::string rest;
  };
  const std::vector<PlaceRow> places = {
      {"where it is known", "/srv/moved/Work", false,
       lost + "Its content is still in memory, mounted at \"/srv/moved/Work\". Put the folder on the way back where it "
              "was (what took its place goes first) so that "
              "\"/srv/Work\" leads to it again, or copy what you need out of \"/srv/moved/Work\" and unmount it "
              "yourself: umount \"/srv/moved/Work\""},
      {"where it is unknown", std::nullopt, false,
       lost + "Its content may still be in memory; find its mount with: findmnt -t tmpfs -S tolvane"},
      {"gone", std::nullopt, true,
       "the volume Tolvane mounted at \"/srv/Work\" is no longer mounted there or anywhere else, and what that "
       "path leads to now is not it. Its last save is kept as it was."},
  };
  // Four steps with three places give twelve sentences. Crossing them shows that the step never
  // changes the second half and the place never changes the first.
  for (const auto& step : steps) {
    for (const auto& place : places) {
      SCOPED_TRACE(step.start + place.name);
      // The name and the path are separate arguments: "Work" opens the sentence, while "/srv/Work"
      // appears in the explanation.
      const UnmountError error = UnmountError::notAtItsPath(step.step, "Work", "/srv/Work", place.where, place.gone);
      EXPECT_EQ(error.errorDescription(), step.start + place.rest);
      EXPECT_EQ(error.typeName(), "UnmountError");
      EXPECT_EQ(error.caseName(), "notAtItsPath");
      // The sentence holds the volume's name and up to two paths. No value here, instead of a
      // shortened set of tags, keeps all of them out of telemetry.
      EXPECT_EQ(error.telemetryProperties(), std::nullopt) << "paths and names stay on the machine";
      // Whoever reacts to a busy volume, by trying again for instance, must not do so here: the
      // path leads elsewhere, and waiting does not change that.
      EXPECT_FALSE(error.isResourceBusy());
    }
  }
}

// Needs a zone that is off UTC by more than whole hours: 09:26 plus 5:30 is 14:56, so both parts
// of the time change, while a conversion that dropped the half hour would give 14:26. The form of
// the date stays year-month-day whatever the zone.
TEST(ErrorTypesTest, DatesInTextsFollowTheLocalZoneInOneFixedForm) {
  ::setenv("TZ", "Asia/Kolkata", 1);  // +05:30 moves both the hour and the minute.
  ::tzset();
  // Built while the zone is Asia/Kolkata, but read only after UTC is back. The expected 14:56
  // therefore also shows that the sentence is fixed when the error is made; one composed on
  // request would read 09:26. UTC has to return before the test ends, because TZ belongs to the
  // whole process and later tests expect it.
  const auto error = MountError::externalUnmountWithDataLoss(kUnmountedAt, kLastSync, false);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Dereferenced without a check, so it relies on this error having a description, which the table
  // test confirms for the same case.
  EXPECT_EQ(*error.errorDescription(),
            "This volume was unmounted while Tolvane was not running. Tolvane restored it from its last save "
            "(2025-03-14 14:56); changes made after that are lost.");
}

// A failure reported by the helper becomes the error of the operation that asked for it. The case
// decides the result, and the message or the path is carried along where the target case has room
// for it.
TEST(ErrorTypesTest, HelperFailuresConvertByTheirCase) {
  // One helper failure and its counterpart in each of the three operations.
  struct Case {
    HelperError helper;
    MountError mount;
    VolumeCreationError creation;
    UnmountError unmount;
  };
  // Mounting and creating replace the message of the first two cases: lack of access keeps the
  // path "/p", and a reserved location becomes an invalidPath with its own fixed sentence.
  // Unmounting has neither case, so both become helperRefused with the message "M". A transport
  // failure never becomes helperRefused; it maps to the general failure of each operation.
  const std::vector<Case> cases = {
      {.helper = HelperError::fullDiskAccessRequired("M"),
       .mount = MountError::fullDiskAccessRequired("/p"),
       .creation = VolumeCreationError::fullDiskAccessRequired("/p"),
       .unmount = UnmountError::helperRefused("M")},
      {.helper = HelperError::reservedLocation("M"),
       .mount = MountError::invalidPath(PathValidationError::reservedLocation()),
       .creation = VolumeCreationError::invalidPath(PathValidationError::reservedLocation()),
       .unmount = UnmountError::helperRefused("M")},
      {.helper = HelperError::helperRefused("M"),
       .mount = MountError::helperRefused("M"),
       .creation = VolumeCreationError::helperRefused("M"),
       .unmount = UnmountError::helperRefused("M")},
      {.helper = HelperError::transportFailure("M"),
       .mount = MountError::mountFailed("M"),
       .creation = VolumeCreationError::creationFailed("M"),
       .unmount = UnmountError::unmountFailed("M")},
  };
  for (const auto& c : cases) {
    // The helper's case identifies the row, since the message is "M" in all of them.
    SCOPED_TRACE(c.helper.caseName());
    // Mounting converts through a named function, the other two through constructors. Only
    // mounting and creating take the path, because an unmount has no case that reports one.
    EXPECT_EQ(MountError::fromHelperError(c.helper, "/p"), c.mount);
    EXPECT_EQ(VolumeCreationError(c.helper, "/p"), c.creation);
    EXPECT_EQ(UnmountError(c.helper), c.unmount);
  }
  // The same failure carries the same code whichever operation it ended.
  const auto transport = HelperError::transportFailure("M");
  // Wrapped as a tag value so that both sides of the comparisons below have the same type.
  const auto code = TelemetryValue(std::string("transport_failure"));
  // This holds for a transport failure. A reserved location changes its code on the way: the
  // helper's own error tags it "reserved_location", while the invalidPath it turns into is tagged
  // "invalid_path" with path_validation "reservedLocation".
  EXPECT_EQ(MountError::fromHelperError(transport, "/p").telemetryProperties()->at("helper_code"), code);
  EXPECT_EQ(VolumeCreationError(transport, "/p").telemetryProperties()->at("helper_code"), code);
  EXPECT_EQ(UnmountError(transport).telemetryProperties()->at("helper_code"), code);
}

// For these types two errors are equal when both the case and its values match. The conversion
// test above depends on it: if equality looked at less, a wrong case or a lost message could pass
// there.
TEST(ErrorTypesTest, EqualityComparesCaseAndPayload) {
  // Both read "/a is already in use as a mount point", so comparing sentences would call them
  // equal. The nested case tells them apart, as it does in the path_validation tag.
  EXPECT_NE(MountError::invalidPath(PathValidationError::alreadyMounted("/a")),
            MountError::invalidPath(PathValidationError::duplicateOfExistingVolume("/a")));
  // Only the folder's size differs, 2 against 3 bytes, which is enough.
  EXPECT_NE(MountError::folderTooLarge("/a", 2, 1), MountError::folderTooLarge("/a", 3, 1));
  // Two missing dates are equal to each other, and the next check shows that a missing date is not
  // equal to a known one.
  EXPECT_EQ(MountError::externalUnmountWithDataLoss(kUnmountedAt, std::nullopt, true),
            MountError::externalUnmountWithDataLoss(kUnmountedAt, std::nullopt, true));
  EXPECT_NE(MountError::externalUnmountWithDataLoss(kUnmountedAt, std::nullopt, true),
            MountError::externalUnmountWithDataLoss(kUnmountedAt, kLastSync, true));
  // The same message "M" under two cases: for a HelperError the message is the whole sentence, so
  // only the case can separate them.
  EXPECT_NE(HelperError::helperRefused("M"), HelperError::transportFailure("M"));
  EXPECT_EQ(RepositoryError::loadFailed("x"), RepositoryError::loadFailed("x"));
  EXPECT_NE(RepositoryError::loadFailed("x"), RepositoryError::saveFailed("x"));
}

// SyncError follows a different rule from the types in the previous test: what the user reads
// decides, and data that stays out of the sentence is ignored. A comparison of two sync errors
// therefore says nothing about their exit code, stderr or paths, which have to be checked through
// their own accessors.
TEST(ErrorTypesTest, SyncErrorsAreEqualWhenTheirSentencesAre) {
  // Exit codes 1 and 7, with and without stderr, yet equal, because both read "Sync failed: r".
  EXPECT_EQ(SyncError::syncFailed("r", 1, "a"), SyncError::syncFailed("r", 7, std::nullopt));
  EXPECT_NE(SyncError::syncFailed("r"), SyncError::syncFailed("s"));
  // The sentence speaks of "an internal path" without naming it, so /x and /y make no difference.
  EXPECT_EQ(SyncError::partialSaveDataPreserved("/x"), SyncError::partialSaveDataPreserved("/y"));
  EXPECT_EQ(SyncError::interrupted("a"), SyncError::interrupted());
  // Different cases still differ here, but only because their sentences do.
  EXPECT_NE(SyncError::interrupted(), SyncError::partialSave());
}

// A save where files changed while it read them names them; after five names the rest are counted.
TEST(ErrorTypesTest, APartialSaveNamesTheFilesThatChangedWhileItRead) {
  // The plain text about the failed copy back, kept so that the combined error further down can be
  // checked to start with it.
  const std::string copyBack = *SyncError::partialSave().errorDescription();
  EXPECT_EQ(SyncError::keptEarlierSummary({"growing.log"}), "1 file kept its earlier version: growing.log");
  // Seven names are given: the first five are listed in the order passed in, and 7 - 5 = 2 are
  // counted. The number at the front counts all seven, and the plural changes "its" to "their".
  EXPECT_EQ(SyncError::keptEarlierSummary({"a", "b", "c", "d", "e", "f", "g"}),
            "7 files kept their earlier version: a, b, c, d, e and 2 more");
  // The second group has wording of its own, as there is no earlier version to fall back on. It
  // shares the limit of five: in the next check, six names leave one to count.
  EXPECT_EQ(SyncError::savedWhileChangingSummary({"big.bin"}),
            "1 file saved while it changed, may be incomplete: big.bin");
  EXPECT_EQ(SyncError::savedWhileChangingSummary({"a", "b", "c", "d", "e", "f"}),
            "6 files saved while they changed, may be incomplete: a, b, c, d, e and 1 more");
  // The groups come in a fixed order, joined by a semicolon: files kept in an earlier version,
  // files saved while they changed, files that grew.
  EXPECT_EQ(SyncError::changingFilesSummary({{"a.log"}, {"big.bin"}}),
            "1 file kept its earlier version: a.log; 1 file saved while it changed, may be incomplete: big.bin");
  // An empty group adds neither text nor separator, so the summary does not start with a stray
  // semicolon.
  EXPECT_EQ(SyncError::changingFilesSummary({{}, {"big.bin"}}),
            "1 file saved while it changed, may be incomplete: big.bin");
  // The third group follows the same pattern, with "it was" turning into "they were" for several
  // files.
  EXPECT_EQ(SyncError::grewWhileSavedSummary({"app.log"}), "1 file grew while it was saved: app.log");
  EXPECT_EQ(SyncError::grewWhileSavedSummary({"a", "b", "c", "d", "e", "f"}),
            "6 files grew while they were saved: a, b, c, d, e and 1 more");
  EXPECT_EQ(SyncError::changingFilesSummary({{"a.log"}, {"big.bin"}, {"app.log"}}),
            "1 file kept its earlier version: a.log; 1 file saved while it changed, may be incomplete: big.bin; 1 "
            "file grew while it was saved: app.log");
  // The third group is left out of the braces and counts as empty. The full sentence puts "The
  // save is partial: " before the summary, adds an explanation after the group and closes with
  // "everything else was saved".
  EXPECT_EQ(*SyncError::changingFiles({{"a.log", "b/c.log"}, {}}).errorDescription(),
            "The save is partial: 2 files kept their earlier version: a.log, b/c.log. They kept changing while they "
            "were saved, so the saved copy has the versions an earlier save left; everything else was saved.");
  // With no earlier version available, the saved copy holds what was read during the change, and
  // the text must say that this may be incomplete instead of promising an older but whole file.
  EXPECT_EQ(*SyncError::changingFiles({{}, {"big.bin"}}).errorDescription(),
            "The save is partial: 1 file saved while it changed, may be incomplete: big.bin. No earlier version of "
            "it is kept, so the saved copy has it as it was read while it changed, which may be incomplete; "
            "everything else was saved.");
  // Singular and plural are chosen for each group by itself: one kept file gives "It kept
  // changing", two saved ones give "them as they were read". The closing words appear once, after
  // the last group.
  EXPECT_EQ(*SyncError::changingFiles({{"a.log"}, {"b", "c"}}).errorDescription(),
            "The save is partial: 1 file kept its earlier version: a.log. It kept changing while it was saved, so "
            "the saved copy has the version an earlier save left; 2 files saved while they changed, may be "
            "incomplete: b, c. No earlier version of them is kept, so the saved copy has them as they were read "
            "while they changed, which may be incomplete; everything else was saved.");
  // A file that only grew lost nothing of its earlier version: no "no earlier version is kept".
  EXPECT_EQ(*SyncError::changingFiles({{}, {}, {"app.log"}}).errorDescription(),
            "The save is partial: 1 file grew while it was saved: app.log. The saved copy has it as it was read, "
            "which holds all of its earlier version and what was appended to it by then; everything else was "
            "saved.");
  // Leaves the first group empty and fills the other two, so the explanation about missing earlier
  // versions has to stay with big.bin and not spread to the files that only grew.
  EXPECT_EQ(*SyncError::changingFiles({{}, {"big.bin"}, {"a.log", "b.log"}}).errorDescription(),
            "The save is partial: 1 file saved while it changed, may be incomplete: big.bin. No earlier version of "
            "it is kept, so the saved copy has it as it was read while it changed, which may be incomplete; 2 "
            "files grew while they were saved: a.log, b.log. The saved copy has them as they were read, which "
            "holds all of their earlier versions and what was appended to them by then; everything else was "
            "saved.");
  // With a failed copy back too, both are said.
  const std::string both = *SyncError::partialSave("x", {{"a.log"}, {}}).errorDescription();
  // Compares only the beginning: the copy-back text, one space, then the sentence about the
  // partial save. The explanation that follows was checked in full above, and the whole text is
  // printed if this fails.
  EXPECT_TRUE(both.starts_with(copyBack + " The save is partial: 1 file kept its earlier version: a.log.")) << both;
  // Changing files alone, with no failed copy back, still come under the partialSave case, so
  // callers need no further branch for them.
  EXPECT_EQ(SyncError::changingFiles({{"a"}, {}}).caseName(), "partialSave");
}

// Reads the stored bytes directly, because equality between sync errors ignores them and a lost
// log would not show there.
TEST(ErrorTypesTest, SyncErrorStandardErrorBytes) {
  EXPECT_EQ(SyncError::syncFailed("r", 1, "e").stderrData(), "e");
  EXPECT_EQ(SyncError::interrupted("e").stderrData(), "e");
  // No log was given, so there is no value. An empty string would mean that a log was captured and
  // had nothing in it.
  EXPECT_EQ(SyncError::partialSave().stderrData(), std::nullopt);
  // The table test expects no attachment for this case, so this accessor is the way to reach the
  // bytes.
  EXPECT_EQ(SyncError::networkError("e").stderrData(), "e");  // Kept, though never attached.
  EXPECT_EQ(SyncError::partialSaveDataPreserved("/x").stderrData(), std::nullopt);
}

// The match ignores case and looks for a phrase anywhere in the message, so a prefix from umount
// does not get in the way. "Device or resource busy" matches through its last two words, and
// "target is busy" is a phrase of its own.
TEST(ErrorTypesTest, BusyRefusals) {
  EXPECT_TRUE(UnmountError::isResourceBusyMessage("RESOURCE BUSY"));
  EXPECT_TRUE(UnmountError::isResourceBusyMessage("umount failed: Device or resource busy"));
  EXPECT_TRUE(UnmountError::isResourceBusyMessage("umount: /home/u/A: target is busy."));
  // Two spaces between the words are enough to miss: the text is compared as it stands, without
  // tidying the white space.
  EXPECT_FALSE(UnmountError::isResourceBusyMessage("resource  busy"));
  EXPECT_FALSE(UnmountError::isResourceBusyMessage("not mounted."));
  // The refusal's own text is examined here, and the same answer goes out as the is_resource_busy
  // tag.
  EXPECT_TRUE(UnmountError::helperRefused("Resource Busy").isResourceBusy());
  // The reason of a transport failure is not examined.
  EXPECT_FALSE(UnmountError::unmountFailed("resource busy").isResourceBusy());
}

// A self-contained sentence can be shown as it is. In the table test the reserved location appears
// without any lead-in, while the six cases checked in the loop follow "Cannot mount: " or "Cannot
// create: ", depending on the operation.
TEST(ErrorTypesTest, PathValidationErrorStandsAloneOnlyForReservedLocations) {
  EXPECT_TRUE(PathValidationError::reservedLocation().isSelfContained());
  // The list holds copies that live as long as the loop, so referring to the temporaries is fine.
  // Cases with and without a path are mixed on purpose of coverage: carrying one does not change
  // the answer.
  for (const auto& error : {PathValidationError::alreadyMounted("/a"), PathValidationError::duplicateOfExistingVolume("/a"),
                            PathValidationError::parentMissing(), PathValidationError::nonDirectory(),
                            PathValidationError::ancestorIsMountPoint(), PathValidationError::containsMountPoint()}) {
    // The case name is added to the failure message because nothing else tells which of the six
    // went wrong.
    EXPECT_FALSE(error.isSelfContained()) << error.caseName();
    // For these errors too, what() and the description must be one text, here without any lead-in
    // from the operation.
    EXPECT_EQ(std::string(error.what()), error.errorDescription());
  }
}

}  // namespace
}  // namespace tolvane
