#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The small shell script that puts the installed tool on the user's command path, its installer
// and the migration of the older script form.
struct CommandLineLauncher {
  static constexpr std::string_view installDirectory = "/usr/local/bin";
  static constexpr std::string_view installPath = "/usr/local/bin/tolvane";
  static constexpr std::string_view launcherName = "tolvane";

  // The directory the tool is installed in (from the install prefix).
  [[nodiscard]] static std::string toolDirectory();
  // T in single quotes, each ' written as '\''.
  [[nodiscard]] static std::string shellQuoted(std::string_view text);
  // Header, then: exec '<dir>/tolvane' "$@"
  [[nodiscard]] static std::string script(std::string_view toolDirectory);
  // Header, then: cd '<dir>' && exec ./tolvane "$@"
  [[nodiscard]] static std::string legacyScript(std::string_view toolDirectory);

  // Writes the current script as "tolvane" into `directory`; none on success, else the error text.
  // When `directory` is the tool's own directory nothing is written (the launcher would replace
  // the tool with a script that runs itself).
  [[nodiscard]] static std::optional<std::string> install(const std::string& toolDirectory,
                                                          const std::string& directory);
  // Replaces a launcher of exactly the legacy form for this tool directory; none when there was
  // nothing to do or the replacement worked, else install's error text.
  [[nodiscard]] static std::optional<std::string> migrateLegacyLauncher(const std::string& toolDirectory,
                                                                        const std::string& directory);
  // Creates `directory` if needed, refuses a symbolic link anywhere in its path, and replaces
  // "tolvane" in it atomically and durably with the text (mode 0755). Throws std::system_error.
  static void writeAtomically(std::string_view text, const std::string& directory);
};

}  // namespace tolvane
