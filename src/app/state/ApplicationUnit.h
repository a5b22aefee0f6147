#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::app {

// A launched desktop application as the session's service manager runs it: one user unit per
// launch, "app[-<launcher>]-<application id>-<random>.scope" or
// "app[-<launcher>]-<application id>[@<random>].service", with the dashes of the id written "\x2d".
struct ApplicationUnit {
  // The unit, such as "app-gnome-org.gnome.TextEditor-4242.scope": names this one launch.
  std::string name;
  // The application id with its escapes undone ("org.gnome.TextEditor"); may be empty.
  std::string applicationID;
  // The unit's cgroup ("/user.slice/…/app.slice/app-….scope"), which lists its processes.
  std::string cgroupPath;

  // The unit of a process whose cgroup (v2) path is `path`: its last component must be such a unit
  // under a user's service manager ("user@<uid>.service"). None for any other process (a session
  // scope, a system service, the root "/", a cgroup outside this process's cgroup namespace).
  [[nodiscard]] static std::optional<ApplicationUnit> fromCgroupPath(std::string_view path);

  bool operator==(const ApplicationUnit&) const = default;
};

}  // namespace tolvane::app
