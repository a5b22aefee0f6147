#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// Refuses mount points inside the app-sandbox container trees ("Library/Containers/" and
// "Library/Group Containers/") of the running process's home and of every home under /home/.
struct ReservedPathCheck {
  // Uses the home directory of the process's user (the password database, else $HOME).
  [[nodiscard]] static bool isReservedLocation(std::string_view path);
  [[nodiscard]] static bool isReservedLocation(std::string_view path, std::string_view home);
};

}  // namespace tolvane
