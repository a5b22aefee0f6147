/*
 * Reads facts about one process from its /proc folder and parses them into plain values. The
 * readers refuse a pid of zero or below and build their path with procPath; most then take the
 * whole file at once, while the executable is a link and is read with readlink. Each call looks
 * the pid up afresh, so two calls may meet different processes if the number was reused between
 * them.
 */
#include "platform/ProcFs.h"

#include "util/FileIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace tolvane::platform {
namespace {

std::string procPath(pid_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The file's bytes; none when it cannot be read (the process is gone, or not ours to read).
std::optional<std::string> readProcFile(const std::string& path) {
  std::error_code unreadable;
  return readWholeFile(path, unreadable);
}

// The NUL-terminated strings of a /proc file such as cmdline or environ.
std::optional<std::vector<std::string>> readNulSeparated(pid_t pid, const char* leaf) {
  if (pid <= 0) return std::nullopt;
  const auto content = readProcFile(procPath(pid, leaf));
  if (!content) return std::nullopt;
  // "ls\0-l\0" is six bytes: strings start at 0 and 3, then start reaches 6 and the loop ends
  // without adding an empty last string. An empty argument between two NULs is kept.
  std::vector<std::string> strings;
  std::size_t start = 0;
  while (start < content->size()) {
    auto end = content->find('\0', start);
    // A last string without its NUL still counts.
    if (end == std::string::npos) end = content->size();
    strings.emplace_back(content->substr(start, end - start));
    start = end + 1;
  }
  return strings;
}

}  // namespace

std::optional<std::string> readExecutablePath(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string path = procPath(pid, "exe");
  std::string target(4096, '\0');
  while (true) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 1) return std::nullopt;
    // readlink cuts a long target without an error, so a completely filled buffer may hold only
    // part of it. The buffer then doubles, from 4096 to 8192 and so on, and the link is read
    // again.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::optional<std::vector<std::string>> readCommandLine(pid_t pid) { return readNulSeparated(pid, "cmdline"); }

std::optional<std::vector<std::string>> readEnvironment(pid_t pid) { return readNulSeparated(pid, "environ"); }

std::optional<std::string> environmentValue(const std::vector<std::string>& entries, std::string_view name) {
  for (const auto& entry : entries) {
    // For "HOME", the entry "HOME=/root" gives "/root", while "HOMEPAGE=x" fails because a "P"
    // stands where the "=" must be. "HOME=" gives an empty value, which differs from none.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> readCgroupPath(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto content = readProcFile(procPath(pid, "cgroup"));
  if (!content) return std::nullopt;
  std::size_t start = 0;
  while (start < content->size()) {
    auto end = content->find('\n', start);
    if (end == std::string::npos) end = content->size();
    const std::string_view line(content->data() + start, end - start);
    // Lines of v1 hierarchies start with another number and are passed over; "0::/user.slice"
    // gives "/user.slice".
    if (line.starts_with("0::")) return std::string(line.substr(3));
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<ProcessStat> readProcessStat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto content = readProcFile(procPath(pid, "stat"));
  if (!content) return std::nullopt;
  // "pid (comm) state ppid ..." where comm may hold blanks and parentheses: fields start after
  // the last ")".
  const auto close = content->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest(content->data() + close + 1, content->size() - close - 1);
  while (!rest.empty()) {
    // The newline separates as a blank does, so it does not stick to the last field.
    const auto begin = rest.find_first_not_of(" \n");
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    const auto end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  // fields[0] is field 3 (state), fields[1] field 4 (ppid), fields[19] field 22 (starttime).
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  ProcessStat stat;
  stat.state = fields[0][0];
  // Succeeds only when the number fits its type and uses up the whole field, so "12x" is refused.
  const auto parse = [](std::string_view text, auto& value) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
  };
  if (!parse(fields[1], stat.parent) || !parse(fields[19], stat.startTimeTicks)) return std::nullopt;
  return stat;
}

}  // namespace tolvane::platform
