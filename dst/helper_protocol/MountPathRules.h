#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// What the helper checks on behalf of a caller that is not root, beyond the path checks every
// caller gets: the daemon must never let one user mount over or unmount what is not theirs.
struct MountPathRules {
  // A ".." component anywhere in the path.
  [[nodiscard]] static bool hasParentComponent(std::string_view path);
  // "/" itself, or a path in a system tree (/etc, /usr, /dev, /proc, /sys, /run, /var but
  // /var/tmp, /boot, /root, /bin, /sbin, /lib*, /opt, /srv, /snap).
  [[nodiscard]] static bool isSystemLocation(std::string_view path);

  [[nodiscard]] static std::string parentComponentMessage(const std::string& path);
  [[nodiscard]] static std::string systemLocationMessage(const std::string& path);
  [[nodiscard]] static std::string symbolicLinkMessage(const std::string& path);
  [[nodiscard]] static std::string otherOwnerMessage(const std::string& path);
  [[nodiscard]] static std::string unmountOtherOwnerMessage(const std::string& path);
  [[nodiscard]] static std::string unmountNotOursMessage(const std::string& path);
  [[nodiscard]] static std::string unmountSymbolicLinkMessage(const std::string& path);
};

}  // namespace tolvane
