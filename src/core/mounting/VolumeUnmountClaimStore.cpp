#include "core/mounting/VolumeUnmountClaimStore.h"

#include "util/FileIO.h"
#include "util/Strings.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

namespace tolvane {
namespace {

using platform::UniqueFd;

// A file replaced or removed between open and lock is tried again; two rounds are all a real race
// needs, the bound only keeps a pathological loop finite.
constexpr int kMaxLockAttempts = 16;

// True while the path still names the very file the descriptor has open.
bool isStillAtPath(int fd, const std::string& path) {
  struct stat opened {};
  struct stat current {};
  if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &current) != 0) return false;
  return opened.st_dev == current.st_dev && opened.st_ino == current.st_ino;
}

ClaimHolder readHolder(int fd) {
  char buffer[127];
  ssize_t n = 0;
  do {
    n = ::pread(fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return {};
  return VolumeUnmountClaimStore::parseHolder(std::string_view(buffer, static_cast<std::size_t>(n)))
      .value_or(ClaimHolder{});
}

// An operation word as the lock file carries it: 1 to 16 lower-case letters.
bool isOperationWord(std::string_view word) {
  return !word.empty() && word.size() <= 16 &&
         std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

void writeHolder(int fd, ClaimRole role, std::string_view operation) {
  std::string line = std::string(rawValue(role)) + " " + std::to_string(::getpid());
  if (isOperationWord(operation)) line += " " + std::string(operation);
  line += "\n";
  // Failures are ignored: the lock, not the line, is what keeps others out.
  if (::ftruncate(fd, 0) != 0) return;
  [[maybe_unused]] const auto written = ::pwrite(fd, line.data(), line.size(), 0);
}

}  // namespace

std::optional<ClaimHolder> VolumeUnmountClaimStore::parseHolder(std::string_view content) {
  content = content.substr(0, content.find('\0'));
  const auto start = content.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  content.remove_prefix(start);
  const auto space = content.find(' ');
  if (space == std::string_view::npos || space + 1 >= content.size()) return std::nullopt;
  const std::string_view first = content.substr(0, space);
  std::string_view second = content.substr(space + 1);
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!second.empty() && isBlank(second.front())) second.remove_prefix(1);
  while (!second.empty() && isBlank(second.back())) second.remove_suffix(1);
  // An operation word may follow the pid.
  std::optional<std::string> operation;
  if (const auto blank = second.find(' '); blank != std::string_view::npos) {
    const std::string_view word = second.substr(blank + 1);
    if (!isOperationWord(word)) return std::nullopt;
    operation = std::string(word);
    second = second.substr(0, blank);
  }
  // from_chars takes a "-" but not a "+".
  if (second.starts_with('+')) {
    second.remove_prefix(1);
    if (second.empty() || !std::isdigit(static_cast<unsigned char>(second.front()))) return std::nullopt;
  }
  std::int32_t pid = 0;
  const auto [ptr, ec] = std::from_chars(second.data(), second.data() + second.size(), pid);
  if (ec != std::errc() || ptr != second.data() + second.size()) return std::nullopt;
  return ClaimHolder{claimRoleFromRawValue(first), pid, std::move(operation)};
}

VolumeUnmountClaimStore::VolumeUnmountClaimStore(std::string rootDirectory, ClaimRole role)
    : rootDirectory_(std::move(rootDirectory)), role_(role) {}

VolumeUnmountClaimStore::~VolumeUnmountClaimStore() {
  for (auto& [id, claim] : held_) ::close(claim.fd);
}

std::string VolumeUnmountClaimStore::locksDirectory(const std::string& rootDirectory) {
  if (!rootDirectory.empty() && rootDirectory.back() == '/') return rootDirectory + "locks";
  return rootDirectory + "/locks";
}

std::string VolumeUnmountClaimStore::lockFilePath(const Uuid& volumeId) const {
  return locksDirectory(rootDirectory_) + "/" + asciiLowercased(volumeId.string()) + ".lock";
}

ClaimOutcome VolumeUnmountClaimStore::claim(const Uuid& volumeId, std::string_view operation) {
  std::lock_guard guard(mutex_);
  if (const auto found = held_.find(volumeId); found != held_.end()) {
    ++found->second.count;
    return ClaimOutcome::alreadyHeldBySelf();
  }
  const std::string path = lockFilePath(volumeId);
  for (int attempt = 0; attempt < kMaxLockAttempts; ++attempt) {
    UniqueFd fd;
    // The locks folder and any missing parents are 0700, like the data directory itself.
    if (!createPrivateDirectories(locksDirectory(rootDirectory_))) {
      fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    }
    if (!fd) {
      log()->error("Cannot open unmount lock file at " + path);
      return ClaimOutcome::heldByOther({});
    }
    if (betweenOpenAndLock_) betweenOpenAndLock_();
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      // A file another process discarded meanwhile names nobody: look again at the path.
      if (!isStillAtPath(fd.get(), path)) continue;
      const ClaimHolder holder = readHolder(fd.get());
      fd.reset();
      log()->info("Volume " + volumeId.string() + " claim is held by " + holder.description());
      return ClaimOutcome::heldByOther(holder);
    }
    // Another process's discardIfUnheld may have unlinked this file between our open and our lock;
    // a lock on an unlinked file keeps nobody out, since the next claimant creates a new file.
    if (!isStillAtPath(fd.get(), path)) continue;
    writeHolder(fd.get(), role_, operation);
    held_[volumeId] = HeldClaim{fd.release(), 1};
    return ClaimOutcome::acquired();
  }
  log()->error("Cannot open unmount lock file at " + path);
  return ClaimOutcome::heldByOther({});
}

void VolumeUnmountClaimStore::release(const Uuid& volumeId) {
  std::lock_guard guard(mutex_);
  const auto found = held_.find(volumeId);
  if (found == held_.end()) return;
  if (found->second.count > 1) {
    --found->second.count;
    return;
  }
  const int fd = found->second.fd;
  held_.erase(found);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

ClaimState VolumeUnmountClaimStore::state(const Uuid& volumeId) const {
  {
    std::lock_guard guard(mutex_);
    if (held_.contains(volumeId)) return ClaimState::heldBySelf();
  }
  const std::string path = lockFilePath(volumeId);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return ClaimState::free();
    log()->error("Cannot open unmount lock file at " + path);
    return ClaimState::heldByOther({});
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return ClaimState::heldByOther(readHolder(fd.get()));
  ::flock(fd.get(), LOCK_UN);
  return ClaimState::free();
}

void VolumeUnmountClaimStore::discardIfUnheld(const Uuid& volumeId) const {
  {
    std::lock_guard guard(mutex_);
    if (held_.contains(volumeId)) return;
  }
  const std::string path = lockFilePath(volumeId);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  if (isStillAtPath(fd.get(), path)) ::unlink(path.c_str());
  ::flock(fd.get(), LOCK_UN);
}

}  // namespace tolvane
