/*
 * Works out what an rclone executable supports from the version it reports. A probe runs it with
 * "version", parses the first line of output and turns the number into flags. When it cannot be
 * run, exits with an error or prints something unparsable, 1.60.0 is assumed, which leaves the
 * newer features off.
 */
#include "core/sync/rclone/RCloneCapabilities.h"

#include "core/sync/rclone/RCloneChildProcess.h"

#include <unistd.h>

#include <charconv>
#include <map>
#include <mutex>
#include <string>

namespace tolvane {
namespace {

constexpr RCloneVersion kOldestKnown{1, 60, 0};

// Takes the number off the front of `text`, so calls can follow one another; on failure, overflow
// included, `text` stays as it was.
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
    if (count <= 0) break;
    output.append(buffer, static_cast<std::size_t>(count));
  }
  return output;
}

std::optional<RCloneVersion> runVersion(const std::filesystem::path& executable) {
  try {
    auto child = RCloneChildProcess::spawn({executable, {"version"}, currentEnvironment(), true, false});
    // Read to the end before waiting: a child blocked on a full pipe would never exit.
    const std::string output = readAll(child.stdoutFd());
    if (child.wait() != 0) return std::nullopt;
    return parseRCloneVersion(output);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// Version 1.65.2, for example, gets the partial suffix but not the directory modtime flag, and its
// usage errors still exit with 1.
RCloneCapabilities RCloneCapabilities::forVersion(RCloneVersion version) {
  RCloneCapabilities capabilities;
  capabilities.version = version;
  capabilities.supportsPartialSuffix = version >= RCloneVersion{1, 63, 0};
  capabilities.supportsNoUpdateDirModtime = version >= RCloneVersion{1, 66, 0};
  capabilities.usageErrorIsExitCode1 = version < RCloneVersion{1, 68, 0};
  return capabilities;
}

RCloneCapabilities RCloneCapabilities::probe(const std::filesystem::path& executable) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, RCloneCapabilities> known;
  // Held during the run as well, so simultaneous first callers start one process; the answer,
  // fallback included, then stays for the life of this process.
  std::lock_guard lock(mutex);
  if (const auto it = known.find(executable); it != known.end()) return it->second;
  const auto capabilities = forVersion(runVersion(executable).value_or(kOldestKnown));
  known.emplace(executable, capabilities);
  return capabilities;
}

// "rclone v1.62.2" gives 1, 62, 2; text after the patch number is ignored, and the patch may be
// missing, but a dot after the minor number needs digits behind it.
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
  if (!line.empty() && line.front() == '.') {
    line.remove_prefix(1);
    if (!readNumber(line, version.patch)) return std::nullopt;
  }
  return version;
}

}  // namespace tolvane
