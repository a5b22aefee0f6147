/*
 * Finds a desktop entry by application id and takes its name and icon. `find` tries `read` in each
 * data directory in order and returns the first entry that can be read; `read` checks and loads
 * the file and hands the text to `parse`, which keeps the best-ranked name for the locale.
 * `dataDirectories` and `messagesLocale` draw on the environment and can supply the arguments.
 */
#include "app/state/DesktopEntry.h"

#include "util/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tolvane::app {
namespace {

// 1 MiB. It limits both the size accepted from fstat and the buffer that `read` fills, so a file
// that grows after the check still cannot load more.
constexpr std::size_t kMaximumSize = 1 << 20;

std::string_view trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// The string escapes of the format: \s \n \t \r \\ .
std::string unescapeValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps its backslash.
      default: out += '\\'; out += value[i];
    }
  }
  return out;
}

// "Name[…]" keys in the order of preference for `locale`, best first.
std::vector<std::string> localizedNameKeys(std::string_view locale) {
  // lang_COUNTRY.ENCODING@MODIFIER: the encoding plays no part.
  std::string_view modifier;
  // Parts are cut off from the right: "de_DE.UTF-8@euro" loses "euro", then ".UTF-8", then "DE",
  // leaving "de" and the keys Name[de_DE@euro], Name[de_DE], Name[de@euro], Name[de].
  if (const auto at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  locale = locale.substr(0, locale.find('.'));
  std::string_view country;
  if (const auto underscore = locale.find('_'); underscore != std::string_view::npos) {
    country = locale.substr(underscore + 1);
    locale = locale.substr(0, underscore);
  }
  const std::string lang(locale);
  std::vector<std::string> keys;
  // No language to prefer: the empty list leaves `parse` with the plain Name= alone.
  if (lang.empty() || lang == "C" || lang == "POSIX") return keys;
  const auto key = [](const std::string& inner) { return "Name[" + inner + "]"; };
  if (!country.empty() && !modifier.empty()) keys.push_back(key(lang + "_" + std::string(country) + "@" + std::string(modifier)));
  if (!country.empty()) keys.push_back(key(lang + "_" + std::string(country)));
  if (!modifier.empty()) keys.push_back(key(lang + "@" + std::string(modifier)));
  keys.push_back(key(lang));
  return keys;
}

}  // namespace

DesktopEntry DesktopEntry::parse(std::string_view text, std::string_view locale) {
  const auto preferred = localizedNameKeys(locale);
  // Ranks: the preferred localized keys in order, then the plain Name= (preferred.size()).
  std::size_t bestRank = preferred.size() + 1;
  DesktopEntry entry;
  bool inGroup = false;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Other groups, such as those of actions, can carry Name= and Icon= keys of their own, which
      // must not replace the entry's.
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!inGroup || equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    const std::string value = unescapeValue(trim(line.substr(equals + 1)));
    if (key == "Icon") {
      // A later non-empty Icon= replaces an earlier one, whereas for the name the first of a rank
      // stays.
      if (!value.empty()) entry.icon = value;
      continue;
    }
    std::size_t rank = preferred.size();
    if (key != "Name") {
      rank = 0;
      while (rank < preferred.size() && preferred[rank] != key) ++rank;
      // Here this value means that no key matched; it is also the rank of the plain Name=, hence
      // the skip.
      if (rank == preferred.size()) continue;
    }
    // With the locale "de_DE" the plain Name= has rank 2 and Name[de] rank 1, so Name[de] wins
    // whichever comes first in the file. An empty value does not count.
    if (!value.empty() && rank < bestRank) {
      bestRank = rank;
      entry.name = value;
    }
  }
  return entry;
}

std::optional<DesktopEntry> DesktopEntry::read(const std::string& path, std::string_view locale) {
  if (!path.starts_with('/') || !path.ends_with(".desktop")) return std::nullopt;
  // Only a regular file is opened (a device may act on being opened), without blocking (a FIFO
  // swapped in meanwhile cannot hold the app up), and it must still be the file looked at.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_dev != before.st_dev ||
      status.st_ino != before.st_ino || static_cast<std::size_t>(status.st_size) > kMaximumSize) {
    return std::nullopt;
  }
  std::string text(kMaximumSize, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // A short read is not the end of the file; only 0 is.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  text.resize(filled);
  return parse(text, locale);
}

std::optional<DesktopEntry> DesktopEntry::find(std::string_view id, const std::vector<std::string>& dataDirectories,
                                               std::string_view locale) {
  // The id becomes part of a path: a slash could lead to another directory, and a NUL would end
  // the path at c_str(), losing the ".desktop" that `read` checks for.
  if (id.empty() || id.front() == '.' || id.find('/') != std::string_view::npos ||
      id.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  for (const auto& directory : dataDirectories) {
    if (directory.empty() || directory.front() != '/') continue;
    if (auto entry = read(directory + "/applications/" + std::string(id) + ".desktop", locale)) return entry;
  }
  return std::nullopt;
}

std::vector<std::string> DesktopEntry::dataDirectories() {
  std::vector<std::string> directories;
  // The user's own directory goes first, so `find` prefers it to the system's. A relative
  // XDG_DATA_HOME is passed over in favour of HOME.
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome != nullptr && dataHome[0] == '/') {
    directories.emplace_back(dataHome);
  } else if (home != nullptr && home[0] == '/') {
    directories.push_back(std::string(home) + "/.local/share");
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  // An empty XDG_DATA_DIRS counts as unset; one with only relative paths does not, and adds
  // nothing.
  const std::string_view list = dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= list.size()) {
    auto end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    const auto directory = list.substr(start, end - start);
    if (directory.starts_with('/')) directories.emplace_back(directory);
    start = end + 1;
  }
  return directories;
}

std::string DesktopEntry::messagesLocale() {
  // LC_ALL overrides LC_MESSAGES, which overrides LANG; an empty variable counts as unset and the
  // search goes on.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return {};
}

}  // namespace tolvane::app
