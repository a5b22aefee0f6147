#pragma once

#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace tolvane::cli {

// A completion script for `shell` ("bash", "zsh" or "fish"), generated from the command tree:
// the subcommands (and aliases) of each level, every option of each command, the fixed values
// an option accepts, and for a volume argument the registered volumes' ram:// links (from
// `tolvane list -a`) and file names. Value options without fixed choices offer nothing (no value
// is a file name). Hidden options are left out.
// Empty for an unknown shell.
[[nodiscard]] std::string completionScript(const CLI::App& root, std::string_view shell);

}  // namespace tolvane::cli
