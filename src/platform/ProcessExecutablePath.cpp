/*
 * Finds the program file behind a process and the app bundle around a path. The two functions are
 * independent, and both work on text without checking that the result exists.
 */
#include "platform/ProcessExecutablePath.h"

#include "util/Utf8.h"
#include "platform/ProcFs.h"

namespace tolvane {

std::optional<std::string> ProcessExecutablePath::path(std::int32_t pid) {
  auto raw = platform::readExecutablePath(pid);
  if (!raw) return std::nullopt;
  constexpr std::string_view kDeleted = " (deleted)";
  // The suffix is cut from the raw bytes, before decoding. The strict size test keeps a path from
  // becoming empty.
  if (raw->size() > kDeleted.size() && raw->ends_with(kDeleted)) raw->resize(raw->size() - kDeleted.size());
  return decodeUtf8Lossy(*raw);
}

std::optional<std::string> AppBundlePath::enclosing(std::string_view executablePath) {
  // Components as path utilities split them: "/" first for an absolute path, empty components from
  // doubled or trailing slashes dropped.
  std::string joined;
  if (executablePath.starts_with('/')) joined = "/";
  std::size_t start = 0;
  while (start <= executablePath.size()) {
    auto end = executablePath.find('/', start);
    if (end == std::string_view::npos) end = executablePath.size();
    const auto component = executablePath.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += component;
    // "/opt//Foo.app/bin" grows from "/" to "/opt" and returns "/opt/Foo.app" here, before "bin"
    // is looked at.
    if (component.ends_with(".app")) return joined;
  }
  return std::nullopt;
}

}  // namespace tolvane
