#pragma once

#include <filesystem>
#include <system_error>

namespace tolvane {

// Creates `directory` and its missing parents, each new one 0700 (the data directory and what is
// kept in it are the user's alone); folders that already exist are left as they are. Returns the
// error of the first folder that could not be made, `not_a_directory` when something other than a
// folder stands in the way, and nothing for an empty path.
[[nodiscard]] std::error_code createPrivateDirectories(const std::filesystem::path& directory);

}  // namespace tolvane
