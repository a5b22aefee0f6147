#pragma once

#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace tolvane::cli {

// A completion script for `shell` ("bash", "zsh" or "fish"), generated from the command tree:
// the subcommands (and aliases) of each level, every option of each command, the fixed values
// an option accepts, and file names for positional arguments. Hidden options are left out.
// Empty for an unknown shell.
[[nodiscard]] std::string completionScript(const CLI::App& root, std::string_view shell);

}  // namespace tolvane::cli
