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
  // A byte below 0x20 or 0x7f in a path: the system calls would stop at a NUL the rules never saw,
  // and no folder name of ours needs the others.
  [[nodiscard]] static bool hasControlCharacter(std::string_view path);
  // A NUL anywhere in a text of a request (names are free text otherwise).
  [[nodiscard]] static bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }
  // The path with each control character written as \xNN, for messages and log lines.
  [[nodiscard]] static std::string printable(std::string_view path);

  [[nodiscard]] static std::string parentComponentMessage(const std::string& path);
  [[nodiscard]] static std::string systemLocationMessage(const std::string& path);
  [[nodiscard]] static std::string symbolicLinkMessage(const std::string& path);
  [[nodiscard]] static std::string otherOwnerMessage(const std::string& path);
  [[nodiscard]] static std::string unmountOtherOwnerMessage(const std::string& path);
  [[nodiscard]] static std::string unmountNotOursMessage(const std::string& path);
  [[nodiscard]] static std::string unmountSymbolicLinkMessage(const std::string& path);
  // An unmount that names the file system it expects, and finds another one at the path (or none,
  // while the one it names is still mounted elsewhere).
  [[nodiscard]] static std::string unmountOtherFileSystemMessage(const std::string& path);
  // The texts of a request refused for a control character (the path given in printable form).
  [[nodiscard]] static std::string controlCharacterMessage(std::string_view path);
  [[nodiscard]] static std::string unmountControlCharacterMessage(std::string_view path);
  [[nodiscard]] static std::string volumeNameNulMessage(std::string_view path);
  // A volume that still holds other mounts is unmounted only after them.
  [[nodiscard]] static std::string unmountHoldsOthersMessage(const std::string& path, const std::string& inner);
};

}  // namespace tolvane
