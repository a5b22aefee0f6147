/*
 * Asks lsof which processes use a mount path and turns its field output into a list.
 * `processesUsing` runs the command and passes the bytes to `parse`, which reads one tagged line
 * at a time and carries the current process and descriptor from line to line. Filtering waits
 * until the whole output is read, when the commands are known, and the result keeps the order in
 * which the processes first appeared.
 */
#include "core/mounting/VolumeUsageInspector.h"

#include "util/Utf8.h"

#include <array>
#include <charconv>
#include <map>
#include <optional>

namespace tolvane {
namespace {

// Desktop file indexers (the first four are another system's, harmless here), and the helper
// daemon: its guard descriptor sits on every volume it mounted, and quitting it is never the
// user's remedy for a busy volume.
constexpr std::array<std::string_view, 9> kIgnoredCommands = {
    "mds",        "mds_stores",        "mdworker",   "mdworker_shared",      "tracker-miner-fs-3",
    "tracker-extract-3", "baloo_file", "baloo_file_extractor", "TolvaneHelper",
};

constexpr std::size_t kKernelCommandLength = 15;

std::optional<std::int32_t> parsePid(std::string_view text) {
  std::int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: for "42x" parsing stops at the "x", before the end, and the
  // pid is refused.
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> VolumeUsageInspector::arguments(const std::string& mountPath) {
  // "+c 0" turns off lsof's own shortening of command names, and "--" keeps a path that begins
  // with a dash from being read as an option.
  return {"-w", "+c", "0", "-F", "pcfn", "--", mountPath};
}

std::vector<VolumeProcess> VolumeUsageInspector::processesUsing(const std::string& mountPath) const {
  const auto result = runner_->run({.executable = std::string(kLsofPath), .arguments = arguments(mountPath)});
  // The raw bytes are parsed because a runner may give an empty text for output that is not UTF-8,
  // as `SystemProcessRunner` does; one odd file name would then hide every process.
  return parse(result.stdoutData, ownPID_);
}

bool VolumeUsageInspector::isIgnoredCommand(std::string_view command) {
  for (const auto name : kIgnoredCommands) {
    if (command == name) return true;
    // "baloo_file_extractor" has 20 bytes, so it also matches as "baloo_file_extr".
    if (name.size() > kKernelCommandLength && command == name.substr(0, kKernelCommandLength)) return true;
  }
  return false;
}

std::vector<VolumeProcess> VolumeUsageInspector::parse(std::string_view output, std::int32_t ownPID) {
  std::map<std::int32_t, std::string> commands;
  std::map<std::int32_t, VolumeProcess> processes;
  std::vector<std::int32_t> order;
  std::optional<std::int32_t> current;
  // Empty until an "f" line is seen; no descriptor and an empty one both send names to the open files.
  std::string_view descriptor;

  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const char tag = line.front();
    const std::string_view value = line.substr(1);
    switch (tag) {
      case 'p':
        // A new process must not inherit the last descriptor, or its first name could land in the
        // wrong list. If its pid cannot be parsed, `current` is empty and the lines that follow
        // are skipped up to the next "p" line.
        descriptor = {};
        current = parsePid(value);
        if (current && !processes.contains(*current)) {
          order.push_back(*current);
          processes[*current].pid = *current;
        }
        break;
      case 'c':
        if (current) commands[*current] = decodeUtf8Lossy(value);
        break;
      case 'f':
        descriptor = value;
        break;
      case 'n': {
        if (!current) break;
        auto& process = processes[*current];
        // The lines "p42", "fcwd", "n/mnt/a" make /mnt/a a working directory of process 42; with
        // "f3" in place of "fcwd" it would be an open file.
        auto& list = (descriptor == "cwd" || descriptor == "twd") ? process.workingDirectories : process.openFiles;
        list.push_back(decodeUtf8Lossy(value));
        break;
      }
      default:
        break;
    }
  }

  std::vector<VolumeProcess> result;
  for (const auto pid : order) {
    if (pid == ownPID) continue;
    auto& process = processes[pid];
    // A process without a "c" line gets an empty command here and is still reported.
    process.command = commands[pid];
    if (isIgnoredCommand(process.command)) continue;
    result.push_back(std::move(process));
  }
  return result;
}

}  // namespace tolvane
