#pragma once

#include "async/Task.h"
#include "cli/Terminal.h"
#include "core/model/Volume.h"
#include "core/model/VolumeProcess.h"
#include "frontend/VolumeHolders.h"
#include "usecases/BusyVolumeResolving.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::cli {

// The tool's answer to processes that still hold files on a volume about to be saved and
// unmounted. In a terminal it lists them, keeps the list current and waits for [q]uit all,
// [i]gnore or [c]ancel; without a terminal on standard input, or with --force, it lets the
// unmount go ahead.
class CLIBusyResolver final : public BusyVolumeResolving {
 public:
  // Sends `signal` to each process; returns those that could not be signalled.
  using SignalSender = std::function<std::vector<std::int32_t>(const std::vector<std::int32_t>& pids, int signal)>;
  // Writes one line of text (the newline is the emitter's).
  using Emitter = std::function<void(std::string_view text)>;

  CLIBusyResolver(bool force, frontend::HolderListing holders, std::shared_ptr<const TerminalInputProviding> input,
                  SignalSender signal, std::chrono::milliseconds pollInterval, Emitter emit, bool canRedraw);

  // Never throws. The task keeps its own copy of the resolver's parts, so it may outlive the
  // resolver.
  async::Task<BusyVolumeOutcome> resolve(Volume volume) override;

  // The holder block: header, each holder with its open files (or its working directory), footer.
  [[nodiscard]] static std::vector<std::string> renderHolders(const std::vector<VolumeProcess>& holders,
                                                              std::string_view name);

  // "Ignoring <n> process(es) holding “<name>” (stdin is not a terminal)."
  [[nodiscard]] static std::string ignoringLine(std::size_t count, std::string_view name);
  // Cursor up `previousLineCount` lines, to column 1, erase to the end of the screen.
  [[nodiscard]] static std::string redrawPrefix(std::size_t previousLineCount);

  static constexpr std::string_view kIdleLine = "All files are now idle, proceeding to save the snapshot...";
  static constexpr std::string_view kFooter = "[q]uit all / [i]gnore / [c]ancel";

  struct Parts {
    bool force = false;
    frontend::HolderListing listHolders;
    std::shared_ptr<const TerminalInputProviding> input;
    SignalSender signal;
    std::chrono::milliseconds pollInterval;
    Emitter emit;
    bool canRedraw = false;
  };

 private:
  Parts parts_;
};

}  // namespace tolvane::cli
