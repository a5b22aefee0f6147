#pragma once

#include "core/model/RunEnvironment.h"
#include "usecases/FileRevealing.h"

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::cli {

// Shows a kept folder in the user's file manager: "xdg-open" of the folder that contains it,
// started in a session of its own with its output discarded and not waited for. A failure to
// start is ignored. Nothing is started in a command-line test run (CLI_TESTING=1).
class CLIFileRevealer final : public FileRevealing {
 public:
  static constexpr std::string_view kOpenerPath = "/usr/bin/xdg-open";

  explicit CLIFileRevealer(RunEnvironment environment = RunEnvironment::current())
      : environment_(std::move(environment)) {}

  void reveal(const std::string& path) override;

  // The opener's argument vector for `path`: the opener and the containing folder.
  [[nodiscard]] static std::vector<std::string> arguments(const std::string& path);

 private:
  RunEnvironment environment_;
};

}  // namespace tolvane::cli
