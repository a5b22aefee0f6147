/*
 * Judges mount paths by their text alone and words the refusals that go with each rule. The two
 * location rules split the path into components first, so repeated slashes and "." cannot change
 * the answer, while the control character rule looks at raw bytes. Nothing here touches the file
 * system: symbolic links, owners and mounted volumes must be examined by the caller, who picks the
 * matching message.
 */
#include "helper_protocol/MountPathRules.h"

#include <array>
#include <vector>

namespace tolvane {
namespace {

// Names of first components, without slashes. They are compared whole, so "lib" covers "/lib/x"
// but not "/library".
constexpr std::array<std::string_view, 20> kSystemTrees = {
    "bin", "boot", "dev",  "efi",  "etc",  "lib",  "lib32", "lib64", "libx32", "lost+found",
    "opt", "proc", "root", "run",  "sbin", "snap", "srv",   "sys",   "usr",    "var",
};

// The components of a path, without empty and "." ones.
std::vector<std::string_view> components(std::string_view path) {
  // The views point into the caller's path and must not outlive it. "/a//./b/" gives "a" and "b";
  // a ".." is kept as a component, which hasParentComponent relies on.
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

bool MountPathRules::hasParentComponent(std::string_view path) {
  for (auto part : components(path)) {
    if (part == "..") return true;
  }
  return false;
}

// The ".." components are not resolved: "/home/../etc" is judged by "home". The answer therefore
// counts only for a path that hasParentComponent has found free of them.
bool MountPathRules::isSystemLocation(std::string_view path) {
  const auto parts = components(path);
  // No components means the root itself, as for "/", "//" or "/."; an empty path counts the same.
  if (parts.empty()) return true;
  // Must stand before the loop, where "var" would match. "/var/tmp/x" is allowed, "/var" and
  // "/var/lib" are not.
  if (parts[0] == "var" && parts.size() >= 2 && parts[1] == "tmp") return false;
  for (auto tree : kSystemTrees) {
    if (parts[0] == tree) return true;
  }
  return false;
}

bool MountPathRules::hasControlCharacter(std::string_view path) {
  for (char c : path) {
    // Where char is signed, the bytes of a UTF-8 letter are negative and would pass for control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

std::string MountPathRules::printable(std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      // A newline (0x0a) becomes the four characters \x0a: high half 0, low half a. A backslash
      // already in the path is left as it is, so the result is for reading and cannot be turned
      // back into the path.
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

std::string MountPathRules::controlCharacterMessage(std::string_view path) {
  return "Cannot mount Tolvane at " + printable(path) + ". The path contains a control character.";
}

std::string MountPathRules::unmountControlCharacterMessage(std::string_view path) {
  return "Refusing to unmount " + printable(path) + ": the path contains a control character";
}

std::string MountPathRules::volumeNameNulMessage(std::string_view path) {
  return "Cannot mount Tolvane at " + printable(path) + ". The volume name contains a NUL character.";
}

// From here on the texts take the path unchanged, unlike the three above, so the control character
// check belongs before them.
std::string MountPathRules::unmountHoldsOthersMessage(const std::string& path, const std::string& inner) {
  return "Refusing to unmount " + path + ": it still holds " + inner + "; unmount that first";
}

std::string MountPathRules::parentComponentMessage(const std::string& path) {
  return "Mount path must not contain \"..\": " + path;
}

std::string MountPathRules::systemLocationMessage(const std::string& path) {
  return "Cannot mount Tolvane at " + path + ". This location belongs to the system and cannot be used as a mount point.";
}

std::string MountPathRules::symbolicLinkMessage(const std::string& path) {
  return "Cannot mount Tolvane at " + path + ". The path passes through a symbolic link.";
}

std::string MountPathRules::otherOwnerMessage(const std::string& path) {
  return "Cannot mount Tolvane at " + path + ". The folder belongs to another user.";
}

std::string MountPathRules::unmountOtherOwnerMessage(const std::string& path) {
  return "Refusing to unmount " + path + ": it belongs to another user";
}

std::string MountPathRules::unmountNotOursMessage(const std::string& path) {
  return "Refusing to unmount " + path + ": it is not a Tolvane";
}

std::string MountPathRules::unmountSymbolicLinkMessage(const std::string& path) {
  return "Refusing to unmount " + path + ": the path passes through a symbolic link";
}

std::string MountPathRules::unmountOtherFileSystemMessage(const std::string& path) {
  return "Refusing to unmount " + path + ": it leads to another file system than the volume Tolvane mounted there";
}

}  // namespace tolvane
