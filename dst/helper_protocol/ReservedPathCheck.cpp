/*
 * Matches the text of a path against the container trees in two passes. The one-argument form
 * looks up a home and hands it on to the other form. There the first pass tests that home's trees,
 * and the second looks for a home by the shape of the path.
 */
#include "helper_protocol/ReservedPathCheck.h"

#include "core/model/PathNormalizer.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace tolvane {
namespace {

constexpr std::array<std::string_view, 2> kReservedSuffixes = {"/Library/Containers/", "/Library/Group Containers/"};
constexpr std::string_view kHomesRoot = "/home/";

std::string processHome() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    // Copied into the returned string before `buffer`, which holds the text, goes away.
    return found->pw_dir;
  }
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

std::vector<std::string_view> nonEmptyPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view piece = text.substr(0, slash);
    // Skips the empty pieces that leading or doubled slashes leave.
    if (!piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return pieces;
}

}  // namespace

bool ReservedPathCheck::isReservedLocation(std::string_view path) { return isReservedLocation(path, processHome()); }

bool ReservedPathCheck::isReservedLocation(std::string_view path, std::string_view home) {
  const std::string p = withoutTrailingSlash(path);
  if (!home.empty()) {
    for (auto suffix : kReservedSuffixes) {
      const std::string container = std::string(home) + std::string(suffix);
      // `container` ends in a slash, so "/Library/Containers2" under the home is no prefix match;
      // the folder itself needs the separate equality test.
      if (p == withoutTrailingSlash(container) || p.rfind(container, 0) == 0) return true;
    }
  }
  const std::size_t homes = p.find(kHomesRoot);
  if (homes == std::string::npos) return false;
  const std::string_view tail = std::string_view(p).substr(homes);
  for (auto suffix : kReservedSuffixes) {
    const std::size_t at = tail.find(suffix);
    if (at == std::string_view::npos) continue;
    const auto pieces = nonEmptyPieces(tail.substr(0, at));
    // "/home/ann/Library/Containers/x" leaves "home" and "ann", a match;
    // "/home/ann/work/Library/Containers/x" leaves three pieces and is none.
    if (pieces.size() == 2 && pieces[0] == "home") return true;
  }
  return false;
}

}  // namespace tolvane
