/*
 * Turns the text of /proc/self/mountinfo into entries and answers look-ups on them. parse cuts the
 * text into lines, splits each line at blanks and only then undoes the escapes, since an unescaped
 * blank in a path would otherwise split its field. Nothing is cached: current reads the table anew
 * for each call, and entryWithId goes through it too.
 */
#include "platform/MountTable.h"

#include "util/FileIO.h"

#include <sys/sysmacros.h>

namespace tolvane {
namespace {

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    const std::size_t end = line.find(' ', i);
    const std::size_t stop = end == std::string_view::npos ? line.size() : end;
    fields.push_back(line.substr(i, stop - i));
    i = stop;
  }
  return fields;
}

std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
  }
  return value;
}

}  // namespace

// Walks the comma-separated options and returns the first match. With the key "uid", "rw,uid=1000"
// passes over "rw" and gives "1000".
std::optional<std::string> MountEntry::superOption(std::string_view key) const {
  std::string_view options = superOptions;
  while (!options.empty()) {
    const std::size_t comma = options.find(',');
    const std::string_view option = options.substr(0, comma);
    // The size test comes first because it keeps the index of the "=" inside the option. A bare
    // flag equal to the key has no value and does not match.
    if (option.size() > key.size() && option.substr(0, key.size()) == key && option[key.size()] == '=') {
      return std::string(option.substr(key.size() + 1));
    }
    if (comma == std::string_view::npos) break;
    options.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

std::string MountTable::unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      // The first digit stops at 3 so that the value fits one byte: \377 is 3*64 + 7*8 + 7 = 255,
      // and \040 is 4*8 = 32, a blank.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        // Skips the three digits; the loop's own step passes the backslash.
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<MountEntry> MountTable::parse(std::string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    // The text shrinks before the line is judged, so a skipped line cannot stall the loop.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);

    const auto fields = splitFields(line);
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    // Without optional fields the "-" is at index 6, the type at 7 and the source at 8, which
    // makes nine fields the least. The super options after them may be absent.
    if (fields.size() < 9 || separator + 2 >= fields.size()) continue;
    const auto id = number(fields[0]);
    const auto parent = number(fields[1]);
    if (!id || !parent) continue;
    MountEntry entry;
    entry.mountId = *id;
    entry.parentId = *parent;
    const std::size_t colon = fields[2].find(':');
    if (colon != std::string_view::npos) {
      const auto major = number(fields[2].substr(0, colon));
      const auto minor = number(fields[2].substr(colon + 1));
      // Checked before the casts, which would otherwise cut a larger number down to a wrong
      // device. A field that does not parse leaves the device at 0 and keeps the entry.
      if (major && minor && *major <= 0xffffffffu && *minor <= 0xffffffffu) {
        entry.device = makedev(static_cast<unsigned>(*major), static_cast<unsigned>(*minor));
      }
    }
    entry.root = unescape(fields[3]);
    entry.mountPoint = unescape(fields[4]);
    entry.mountOptions = std::string(fields[5]);
    entry.fileSystemType = unescape(fields[separator + 1]);
    entry.source = unescape(fields[separator + 2]);
    if (separator + 3 < fields.size()) entry.superOptions = unescape(fields[separator + 3]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<MountEntry> MountTable::current() {
  std::error_code unreadable;
  const auto text = readWholeFile("/proc/self/mountinfo", unreadable);
  return text ? parse(*text) : std::vector<MountEntry>();
}

std::optional<MountEntry> MountTable::entryWithId(std::uint64_t mountId) {
  for (auto& entry : current()) {
    // Moving out is fine here: the vector is a temporary that the loop alone uses.
    if (entry.mountId == mountId) return std::move(entry);
  }
  return std::nullopt;
}

}  // namespace tolvane
