/*
 * Finds out which rclone version is installed and turns it into the features the rest of the
 * program may use. A probe looks first in a map shared by the whole process, then in a small JSON
 * file that holds the version for one exact program file, and only then runs "rclone version" and
 * parses its first line. Trouble with the JSON file only leads to the next step, and a run that
 * fails or prints no version leads to the oldest known version.
 */
#include "core/rclone/RCloneCapabilities.h"

#include "core/persistence/AppSupportLocator.h"
#include "util/FileIO.h"
#include "core/rclone/RCloneChildProcess.h"
#include "util/StrictJson.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tolvane {
namespace {

// Assumed when the program gives no usable answer. It leaves out the partial suffix and the
// folder-time flag, which came later, and keeps "--metadata" and "--ignore-checksum", which are
// older.
constexpr RCloneVersion kOldestKnown{1, 60, 0};

// Takes the number off the front of the text: "60.1" gives 60 and leaves ".1". On failure, a
// number too large for an int included, the text stays as it was.
bool readNumber(std::string_view& text, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

std::string readAll(int fd) {
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // A read error ends the loop like the end of the file, and the caller gets what came before
    // it. The parsers then judge whether that is enough.
    if (count <= 0) break;
    output.append(buffer, static_cast<std::size_t>(count));
  }
  return output;
}

std::optional<RCloneVersion> runVersion(const std::filesystem::path& executable) {
  try {
    auto child = RCloneChildProcess::spawn({executable, {"version"}, currentEnvironment(), true, false});
    // Read to the end before waiting: a child that fills the pipe blocks until someone reads, and
    // waiting for its exit first could then last forever.
    const std::string output = readAll(child.pipe(platform::OutputPipe::standardOutput));
    if (child.wait().exitCode != 0) return std::nullopt;
    return parseRCloneVersion(output);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What tells one program file from another: a replaced or updated program differs in at least one.
struct ProgramIdentity {
  std::string path;
  // Device and inode together name one file. A program replaced by renaming a new file over it
  // shows up here even if size and time are the same.
  std::int64_t device = 0;
  std::int64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;

  bool operator==(const ProgramIdentity&) const = default;
};

std::optional<ProgramIdentity> identityOf(const std::filesystem::path& executable) {
  struct stat info {};
  // stat follows links, so a link to rclone is identified by its target, and an update of the
  // target is noticed although the path stays the same.
  if (::stat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Seconds and nanoseconds become one number: 5 s and 20 ns give 5,000,000,020.
  return ProgramIdentity{executable.string(), static_cast<std::int64_t>(info.st_dev),
                         static_cast<std::int64_t>(info.st_ino), static_cast<std::int64_t>(info.st_size),
                         static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The cache is a few hundred bytes; anything much larger is not ours.
constexpr off_t kMaxCacheFileBytes = 64 * 1024;

std::optional<std::string> readSmallFile(const std::filesystem::path& file) {
  // O_NONBLOCK keeps the open from hanging when a named pipe lies at this path, and O_NOFOLLOW
  // refuses a link.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> bytes;
  // Checked on the open descriptor, so the answer is about the very file that is read, even if the
  // path is replaced in between.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxCacheFileBytes) {
    bytes = readAll(fd);
  }
  ::close(fd);
  return bytes;
}

int versionPart(const nlohmann::json& object, std::string_view key) {
  const auto value = json::required<std::int64_t>(object, key);
  // Checked before the cast, which would otherwise turn a large number into a different version.
  // The exception makes cachedVersion report no entry.
  if (value < 0 || value > INT_MAX) throw JsonShapeError(std::string(key) + " is out of range");
  return static_cast<int>(value);
}

// The version stored for `identity`, or none when the file is missing, unreadable, malformed or
// written for another program file.
std::optional<RCloneVersion> cachedVersion(const std::filesystem::path& cacheFile, const ProgramIdentity& identity) {
  const auto bytes = readSmallFile(cacheFile);
  if (!bytes) return std::nullopt;
  // Without exceptions, broken JSON comes back as a discarded value, which the next line treats as
  // no entry.
  const auto document = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  try {
    // The order must follow the fields of ProgramIdentity. Four of them have the same type, so a
    // swap would compile and the entry would no longer match.
    const ProgramIdentity stored{json::required<std::string>(document, "path"),
                                 json::required<std::int64_t>(document, "device"),
                                 json::required<std::int64_t>(document, "inode"),
                                 json::required<std::int64_t>(document, "size"),
                                 json::required<std::int64_t>(document, "modifiedNs")};
    if (stored != identity) return std::nullopt;
    const auto it = document.find("version");
    if (it == document.end() || !it->is_object()) return std::nullopt;
    return RCloneVersion{versionPart(*it, "major"), versionPart(*it, "minor"), versionPart(*it, "patch")};
  } catch (const JsonShapeError&) {
    return std::nullopt;
  }
}

// The file holds one program only, so storing a second one replaces the first. The key names must
// stay those cachedVersion reads, or the lookups find nothing.
void storeVersion(const std::filesystem::path& cacheFile, const ProgramIdentity& identity, RCloneVersion version) {
  const nlohmann::json document = {
      {"path", identity.path},
      {"device", identity.device},
      {"inode", identity.inode},
      {"size", identity.size},
      {"modifiedNs", identity.modifiedNs},
      {"version", {{"major", version.major}, {"minor", version.minor}, {"patch", version.patch}}},
  };
  try {
    writeFileAtomically(cacheFile, document.dump() + "\n", 0600, Durability::atomic);
  } catch (const std::exception&) {
    // Only a cache: the next process asks the program again.
  }
}

}  // namespace

// 1.65.2, for example, has the partial suffix but not the folder-time flag, and still reports a
// usage error as exit code 1.
RCloneCapabilities RCloneCapabilities::forVersion(RCloneVersion version) {
  RCloneCapabilities capabilities;
  capabilities.version = version;
  capabilities.supportsPartialSuffix = version >= RCloneVersion{1, 63, 0};
  capabilities.supportsNoUpdateDirModtime = version >= RCloneVersion{1, 66, 0};
  capabilities.usageErrorIsExitCode1 = version < RCloneVersion{1, 68, 0};
  capabilities.supportsIgnoreChecksum = version >= RCloneVersion{1, 36, 0};
  capabilities.supportsMetadata = version >= RCloneVersion{1, 59, 0};
  return capabilities;
}

RCloneCapabilities RCloneCapabilities::probe(const std::filesystem::path& executable) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, RCloneCapabilities> known;
  // Held while rclone runs, so threads that ask at the same time wait for one answer instead of
  // each starting the program.
  std::lock_guard lock(mutex);
  if (const auto it = known.find(executable); it != known.end()) return it->second;
  const auto capabilities = probeWithCache(executable, defaultCacheFile());
  // Kept until the process ends, the fallback for a failed run included. A program replaced in the
  // meantime is noticed by the next process.
  known.emplace(executable, capabilities);
  return capabilities;
}

RCloneCapabilities RCloneCapabilities::probeWithCache(const std::filesystem::path& executable,
                                                      const std::optional<std::filesystem::path>& cacheFile) {
  // Without a cache file there is no identity, so an identity also means that cacheFile may be
  // dereferenced below. A path that is not a regular file has none either, and its version is
  // neither looked up nor stored.
  const auto identity = cacheFile ? identityOf(executable) : std::nullopt;
  if (identity) {
    if (const auto version = cachedVersion(*cacheFile, *identity)) return forVersion(*version);
  }
  const auto version = runVersion(executable);
  // A program replaced while it was asked gives no answer worth keeping. A failed run is not kept
  // either: it may have been passing trouble.
  if (version && identity && identityOf(executable) == identity) storeVersion(*cacheFile, *identity, *version);
  return forVersion(version.value_or(kOldestKnown));
}

std::optional<std::filesystem::path> RCloneCapabilities::defaultCacheFile() {
  try {
    return std::filesystem::path(AppSupportLocator::rootDirectory()) / cacheFileName;
  } catch (const std::exception&) {
    // Without a folder for the cache, probing still works, but each process has to run the
    // program.
    return std::nullopt;
  }
}

// "rclone v1.60.1-DEV" gives 1, 60 and 1, and what follows the last number is ignored. Major and
// minor are required.
std::optional<RCloneVersion> parseRCloneVersion(std::string_view versionOutput) {
  const auto lineEnd = versionOutput.find('\n');
  std::string_view line = versionOutput.substr(0, lineEnd);
  const auto marker = line.find(" v");
  if (marker == std::string_view::npos) return std::nullopt;
  line.remove_prefix(marker + 2);
  RCloneVersion version;
  if (!readNumber(line, version.major) || line.empty() || line.front() != '.') return std::nullopt;
  line.remove_prefix(1);
  if (!readNumber(line, version.minor)) return std::nullopt;
  // The patch number may be missing, as in "v1.66", but a dot with no number after it makes the
  // whole version unreadable.
  if (!line.empty() && line.front() == '.') {
    line.remove_prefix(1);
    if (!readNumber(line, version.patch)) return std::nullopt;
  }
  return version;
}

}  // namespace tolvane
