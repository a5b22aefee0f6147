#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// What the app shows of a desktop application: the name and icon of its desktop entry.
struct DesktopEntry {
  std::optional<std::string> name;  // Name=, in the user's language where the entry has it
  std::optional<std::string> icon;  // Icon=: a theme icon name or an absolute path

  // Reads the "[Desktop Entry]" group. `locale` is the messages locale ("de_CH.UTF-8@euro" and the
  // like): of the localized names, "lang_COUNTRY@MODIFIER", "lang_COUNTRY", "lang@MODIFIER", then
  // "lang" is taken, else the plain Name=.
  [[nodiscard]] static DesktopEntry parse(std::string_view text, std::string_view locale);

  // Reads the entry at `path`: a regular file whose name ends in ".desktop", at most 1 MiB; none
  // otherwise. Never blocks on a pipe or a device a process named in its environment.
  [[nodiscard]] static std::optional<DesktopEntry> read(const std::string& path, std::string_view locale);

  // The entry of application id `id`: "<id>.desktop" under "applications" of the first data
  // directory that has one. None for an id that is not a plain file name.
  [[nodiscard]] static std::optional<DesktopEntry> find(std::string_view id, const std::vector<std::string>& dataDirectories,
                                                        std::string_view locale);

  // Where desktop entries are looked for: $XDG_DATA_HOME (or ~/.local/share), then each of
  // $XDG_DATA_DIRS (or /usr/local/share and /usr/share).
  [[nodiscard]] static std::vector<std::string> dataDirectories();
  // The messages locale of this process: LC_ALL, LC_MESSAGES, then LANG (the first that is set).
  [[nodiscard]] static std::string messagesLocale();

  bool operator==(const DesktopEntry&) const = default;
};

}  // namespace tolvane::app
