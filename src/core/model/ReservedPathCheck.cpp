/*
 * Decides by comparing text whether a path is, or lies below, a folder where sandboxed apps keep
 * their data. The path is normalised once, then tested against the folders of one given home, then
 * against those of a home found after the first "/home/" in it. An empty home skips only the first
 * test.
 */
#include "core/model/ReservedPathCheck.h"

#include "core/model/PathNormalizer.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace tolvane {
namespace {

// Where Flatpak and Snap keep each sandboxed app's data in a home.
constexpr std::array<std::string_view, 2> kReservedSuffixes = {"/.var/app/", "/snap/"};
constexpr std::string_view kHomesRoot = "/home/";

std::string processHome() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry and then leaves `found` null, so both are
  // tested.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    // The entry's texts live in `buffer`; the returned std::string copies the folder before the
    // buffer is freed.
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
      // The container ends in "/", so "snapshots" is not taken for "snap"; the folder itself has
      // no such ending and needs the equality test.
      if (p == withoutTrailingSlash(container) || p.rfind(container, 0) == 0) return true;
    }
  }
  const std::size_t homes = p.find(kHomesRoot);
  if (homes == std::string::npos) return false;
  // The trees of every home under /home/ (from the first "/home/" on): the folder itself and
  // everything below it.
  const auto pieces = nonEmptyPieces(std::string_view(p).substr(homes));
  // The pieces are "home", the user and what follows: "/var/home/ann/snap/x" leaves "/snap/x/" to
  // compare, while "/home/ann" has nothing below the home.
  if (pieces.size() < 3) return false;
  std::string belowHome = "/";
  for (std::size_t i = 2; i < pieces.size(); ++i) belowHome.append(pieces[i]).append("/");
  for (auto suffix : kReservedSuffixes) {
    if (belowHome.starts_with(suffix)) return true;
  }
  return false;
}

}  // namespace tolvane
