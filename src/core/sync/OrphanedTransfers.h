#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// rclone runs in a process group of its own, so when the process that started a transfer dies
// (SIGKILL, a crash) the transfer goes on by itself until its next output line finds no reader.
// Before anything else touches the files such a transfer writes, it is stopped here.
namespace OrphanedTransfers {

using ArgumentTest = std::function<bool(const std::vector<std::string>& arguments)>;

// Kills (SIGKILL) every other process whose argument vector passes `matches`, and waits for each
// to go away (at most `waitMilliseconds` apiece). `what` names the transfers in the log. Returns
// how many were stopped. Never throws.
int stopWhere(const ArgumentTest& matches, std::string_view what, int waitMilliseconds = 10000) noexcept;

// An rclone "sync" or "copy" whose destination is one of `destinations` as rclone was given it.
// rclone is a program named like it, or `program` (the one this system runs, which may have any
// name) by its path.
[[nodiscard]] bool isTransferInto(const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& destinations,
                                  const std::optional<std::filesystem::path>& program = std::nullopt);

}  // namespace OrphanedTransfers
}  // namespace tolvane
