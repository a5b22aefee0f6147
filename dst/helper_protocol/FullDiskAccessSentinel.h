#pragma once

#include <array>
#include <string_view>

namespace tolvane {

// Linux has no privacy permission to probe; a root-only file still proves that the privileged
// side has its privileges.
struct FullDiskAccessSentinel {
  static constexpr std::array<std::string_view, 1> paths = {"/etc/shadow"};
};

}  // namespace tolvane
