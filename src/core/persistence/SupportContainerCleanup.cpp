/*
 * Settles what becomes of a container folder: an absent one needs nothing, one with a non-empty
 * snapshot and a pending marker is moved under the recovered root, and any other is deleted. These
 * checks, the move and the deletion go through the ContainerFileOperations passed in, while
 * Outcome::savedCopy asks the real file system. Failures travel as exceptions, and only a
 * permission failure of the deletion is diverted, to the caller's privileged remover.
 */
#include "core/persistence/SupportContainerCleanup.h"

#include "core/persistence/SyncContainerLayout.h"
#include "util/ErrorCause.h"

#include <cerrno>
#include <ctime>
#include <system_error>

namespace tolvane::SupportContainerCleanup {

namespace fs = std::filesystem;

namespace {

bool holdsUnrestoredSnapshot(const fs::path& container, const ContainerFileOperations& files) {
  const auto snapshot = files.entries(container / SyncContainerLayout::kSnapshotFolder);
  if (!snapshot || snapshot->empty()) return false;
  return files.exists(container / SyncContainerLayout::kRestorePendingFile) ||
         files.exists(container / SyncContainerLayout::kLegacyMirrorPendingFile);
}

// A "/" left in the name would split it into several path components once joined to the recovered
// root: "Work/Docs" becomes "Work-Docs".
std::string quarantineBaseName(const fs::path& container, std::string_view volumeName) {
  if (!volumeName.empty()) {
    std::string clean;
    for (const char c : volumeName) {
      if (c == '/') {
        clean += '-';
      } else if (c != '\0') {
        clean += c;
      }
    }
    return clean;
  }
  std::string name = container.filename().string();
  if (name.ends_with(SyncContainerLayout::kContainerSuffix)) name.resize(name.size() - SyncContainerLayout::kContainerSuffix.size());
  return name;
}

Outcome quarantine(const fs::path& container, const fs::path& recoveredRoot, std::string_view volumeName, Timestamp now,
                   ContainerFileOperations& files) {
  const std::string stem = quarantineBaseName(container, volumeName) + "-" + quarantineTimeStamp(now);
  files.createDirectories(recoveredRoot);
  // The first try is the bare stem, such as "Docs-20240305-140709", then the same with "-1", "-2"
  // and so on.
  for (unsigned n = 0;; ++n) {
    const fs::path target = recoveredRoot / (n == 0 ? stem : stem + "-" + std::to_string(n));
    if (files.exists(target)) continue;
    try {
      // The look above only saves a useless attempt; this move decides, since another program can
      // take the name in between.
      files.moveWithoutReplacing(container, target);
      return Outcome::quarantined(target);
    } catch (const std::system_error& error) {
      // Taken between the look and the move: try the next name.
      if (error.code() == std::errc::file_exists) continue;
      // Only a taken name is worth another round; any other error would repeat for each name and
      // keep the loop going.
      throw;
    }
  }
}

}  // namespace

std::optional<fs::path> Outcome::savedCopy() const {
  if (case_ != Case::quarantined) return std::nullopt;
  const fs::path snapshot = SyncContainerLayout::snapshotDir(location_);
  std::error_code error;
  // A failed look counts as no snapshot, so the caller gets the container itself instead of an
  // exception.
  return fs::exists(snapshot, error) ? snapshot : location_;
}

std::string quarantineTimeStamp(Timestamp now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
  // localtime_r need not read the TZ setting itself, so tzset runs first to pick up a changed
  // zone.
  std::tm local{};
  ::tzset();
  // The placeholder has the same 15-character shape as a real stamp.
  if (!::localtime_r(&seconds, &local)) return "00000000-000000";
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string(text, length);
}

bool isPermissionError(const std::exception_ptr& error) {
  if (const auto* systemError = errorAs<std::system_error>(error)) {
    const auto& code = systemError->code();
    if (code == std::errc::operation_not_permitted || code == std::errc::permission_denied) return true;
  }
  // An error thrown with a nested one counts by what it wraps.
  const auto* nested = errorAs<std::nested_exception>(error);
  // A system_error with some other code also gets here, so its nested cause can still make it a
  // permission error.
  return nested != nullptr && isPermissionError(nested->nested_ptr());
}

Outcome cleanUpOrQuarantine(const fs::path& containerDir, const fs::path& recoveredRoot, std::string_view volumeName,
                            Timestamp now, ContainerFileOperations& files, const PrivilegedRemove& privilegedRemove) {
  if (!files.exists(containerDir)) return Outcome::nothingToClean();
  if (holdsUnrestoredSnapshot(containerDir, files)) return quarantine(containerDir, recoveredRoot, volumeName, now, files);
  try {
    files.removeTree(containerDir);
  } catch (...) {
    // The bare throw passes on the original exception. From here on, an error of the privileged
    // remover replaces the permission error.
    if (!privilegedRemove || !isPermissionError(std::current_exception())) throw;
    privilegedRemove(containerDir);
  }
  return Outcome::removed();
}

std::vector<std::string> privilegedRemovalCommand(const fs::path& folder) {
  // Without a trailing "/": rm would otherwise empty the directory a symlink of that name points to.
  const fs::path exact = folder.has_filename() ? folder : folder.parent_path();
  // The "--" keeps a path that begins with a dash from being read as an option.
  return {"/usr/bin/rm", "-rf", "--", exact.string()};
}

}  // namespace tolvane::SupportContainerCleanup
