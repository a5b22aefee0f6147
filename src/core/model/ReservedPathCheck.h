#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// Refuses mount points in the folders where sandboxed apps keep their data (".var/app", Flatpak, and
// "snap", Snap), or anywhere below them, of the running process's home and of every home under /home/.
struct ReservedPathCheck {
  // Uses the home directory of the process's user (the password database, else $HOME).
  [[nodiscard]] static bool isReservedLocation(std::string_view path);
  [[nodiscard]] static bool isReservedLocation(std::string_view path, std::string_view home);
};

}  // namespace tolvane
