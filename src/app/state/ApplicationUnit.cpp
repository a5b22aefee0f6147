#include "app/state/ApplicationUnit.h"

#include <charconv>
#include <vector>

namespace tolvane::app {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool isUserManager(std::string_view component) {
  if (!component.starts_with("user@") || !component.ends_with(".service")) return false;
  const auto uid = component.substr(5, component.size() - 5 - 8);
  return !uid.empty() && uid.find_first_not_of("0123456789") == std::string_view::npos;
}

// Undoes the unit-name escapes: "\xNN" is the byte NN; anything else stays.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      const char* first = text.data() + i + 2;
      const auto [end, error] = std::from_chars(first, first + 2, value, 16);
      if (error == std::errc() && end == first + 2) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::optional<ApplicationUnit> ApplicationUnit::fromCgroupPath(std::string_view path) {
  std::vector<std::string_view> components;
  for (const auto component : split(path, '/')) {
    // ".." leads out of this process's cgroup namespace: such a unit cannot be looked at from here.
    if (component == "..") return std::nullopt;
    if (!component.empty()) components.push_back(component);
  }
  if (components.size() < 2) return std::nullopt;
  const std::string_view leaf = components.back();
  bool underUserManager = false;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) underUserManager = underUserManager || isUserManager(components[i]);
  if (!underUserManager || !leaf.starts_with("app-")) return std::nullopt;

  std::string_view body = leaf.substr(4);
  if (body.ends_with(".scope")) {
    body.remove_suffix(6);
    // The random part that makes each launch's scope unique.
    const auto dash = body.rfind('-');
    if (dash != std::string_view::npos) body = body.substr(0, dash);
  } else if (body.ends_with(".service")) {
    body.remove_suffix(8);
    body = body.substr(0, body.find('@'));
  } else {
    return std::nullopt;
  }
  // What is left is "<launcher>-<id>" or "<id>"; the id's own dashes are escaped.
  const auto dash = body.find('-');
  const std::string_view id = dash == std::string_view::npos ? body : body.substr(dash + 1);
  return ApplicationUnit{.name = std::string(leaf), .applicationID = unescape(id), .cgroupPath = std::string(path)};
}

}  // namespace tolvane::app
