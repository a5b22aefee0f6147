#include "cli/CLIFileRevealer.h"

#include "platform/ChildProcess.h"

#include <exception>
#include <filesystem>
#include <thread>

namespace tolvane::cli {

std::vector<std::string> CLIFileRevealer::arguments(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  std::filesystem::path parent = folder.parent_path();
  if (parent.empty()) parent = "/";
  return {std::string(kOpenerPath), parent.string()};
}

void CLIFileRevealer::reveal(const std::string& path) {
  if (environment_.isCLITesting()) return;
  std::vector<std::string> argv = arguments(path);
  argv.erase(argv.begin());
  try {
    // Its own session, so the terminal's signals do not reach it; quiet, so it does not write over
    // the tool's result lines.
    auto child = platform::ChildProcess::spawn({.executable = opener_,
                                                .arguments = std::move(argv),
                                                .standardInput = platform::StreamMode::nullDevice,
                                                .standardOutput = platform::StreamMode::nullDevice,
                                                .standardError = platform::StreamMode::nullDevice,
                                                .grouping = platform::ProcessGrouping::ownSession});
    // The caller does not wait; the opener is reaped when it ends. Should the tool end first, the
    // opener simply outlives it.
    std::thread([child = std::move(child)]() mutable { (void)child.wait(); }).detach();
  } catch (const std::exception&) {
    // Revealing is a courtesy: the command's own result stands either way.
  }
}

}  // namespace tolvane::cli
