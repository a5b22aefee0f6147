#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

namespace ProcessExecutablePath {
// The full path of the process's executable (/proc/<pid>/exe), as UTF-8 with invalid bytes
// repaired; none when the process is gone or may not be inspected. The " (deleted)" the kernel
// appends once the file was removed or replaced (an upgrade under a running program) is dropped, so
// the path names the program the process was started from.
[[nodiscard]] std::optional<std::string> path(std::int32_t pid);
}  // namespace ProcessExecutablePath

namespace AppBundlePath {
// The path up to and including the first component ending in ".app" (so the outermost bundle of
// nested ones); none when no component does.
[[nodiscard]] std::optional<std::string> enclosing(std::string_view executablePath);
}  // namespace AppBundlePath

}  // namespace tolvane
