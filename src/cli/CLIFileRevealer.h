#pragma once

#include "core/model/RunEnvironment.h"
#include "usecases/FileRevealing.h"

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::cli {

// Shows a kept folder in the user's file manager: "xdg-open" of the folder that contains it,
// started in a session of its own with its output discarded and not waited for (a thread of its
// own reaps it when it ends, so it never lingers as a zombie). A failure to start is ignored.
// Nothing is started in a command-line test run (CLI_TESTING=1).
class CLIFileRevealer final : public FileRevealing {
 public:
  static constexpr std::string_view kOpenerPath = "/usr/bin/xdg-open";

  // `opener`: the program started with the folder (tests give a stand-in).
  explicit CLIFileRevealer(RunEnvironment environment = RunEnvironment::current(),
                           std::string opener = std::string(kOpenerPath))
      : environment_(std::move(environment)), opener_(std::move(opener)) {}

  void reveal(const std::string& path) override;

  // The opener's argument vector for `path`: the opener and the containing folder.
  [[nodiscard]] static std::vector<std::string> arguments(const std::string& path);

 private:
  RunEnvironment environment_;
  std::string opener_;
};

}  // namespace tolvane::cli
