#pragma once

#include "async/Task.h"
#include "cli/CommandLine.h"
#include "core/model/Volume.h"
#include "usecases/DeleteVolumeOutcome.h"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::cli::DeleteCommand {

// "Delete "<name>" at "<path>" and delete the folder? [y/N] " (or "... and keep the folder with the
// saved data? [y/N] " with --keep), ending in one space and no newline.
[[nodiscard]] std::string confirmationText(const Volume& volume, bool keepFolder);
// "y" or "yes" in any letter case, nothing else (no trimming: " y" refuses).
[[nodiscard]] bool isConfirmed(std::string_view answer);
// One line from `fd` without its line end; the empty text at the end of input.
[[nodiscard]] std::string readAnswer(int fd);

// What the command prints once the use case returned: the result line for a deleted volume, else
// an error line and status 1 (a claim held by another process), or the reported error's status.
struct Report {
  std::optional<std::string> error;
  std::optional<std::string> result;
  int status = 0;
  friend bool operator==(const Report&, const Report&) = default;
};
[[nodiscard]] Report report(const Volume& volume, bool keepFolder, DeleteVolumeOutcome outcome,
                            std::optional<int> reportedStatus);

// `tolvane delete REF [--keep] [--force]`.
async::Task<int> execute(DeleteOptions options, ParsedCommand command);

}  // namespace tolvane::cli::DeleteCommand
