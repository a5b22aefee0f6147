/*
 * Decides whether work on a volume may go on while processes hold it, answering clear or
 * cancelled. A forced resolver answers clear at once; without a terminal it lists the holders
 * once, mentions them and answers clear. On a terminal a loop lists the holders, prints the list
 * if it changed, and waits for a key. The listing and the key read block, so both go through
 * offMain, while printing and signalling happen in the coroutine itself.
 */
#include "cli/BusyVolumePrompt.h"

#include "async/Cancelled.h"
#include "async/OffMain.h"
#include "observability/Log.h"

#include <signal.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <utility>

namespace tolvane::cli {
namespace {

using Parts = CLIBusyResolver::Parts;

// Leaves no newline after the last line, so ending the block is up to the emitter.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string quoted(std::string_view name) {
  std::string text = "\u201C";
  text += name;
  text += "\u201D";
  return text;
}

// lsof off the main thread; a listing that fails counts as nobody holding the volume.
async::Task<std::vector<VolumeProcess>> listHolders(frontend::HolderListing list, std::string mountPath) {
  auto work = [list = std::move(list), mountPath = std::move(mountPath)] {
    try {
      return list(mountPath);
    } catch (const std::exception& error) {
      Log::shared()->tagged("CLIBusyResolver")->warning(
          std::string("Listing the processes holding the volume failed: ") + error.what());
      // In promptLoop this empty list prints the idle line and answers clear, so a failed listing
      // does not hold the command up.
      return std::vector<VolumeProcess>{};
    }
  };
  co_return co_await async::offMain(std::move(work));
}

// Waits up to the poll interval for one byte, off the main thread.
async::Task<std::optional<std::string>> readKey(std::shared_ptr<const TerminalInputProviding> input,
                                                std::chrono::milliseconds timeout) {
  // The job owns a reference to the input, which keeps the object alive for as long as the read
  // blocks.
  auto work = [input = std::move(input), timeout] { return input->readKey(timeout); };
  co_return co_await async::offMain(std::move(work));
}

std::vector<std::int32_t> pidsOf(const std::vector<VolumeProcess>& holders) {
  std::vector<std::int32_t> pids;
  pids.reserve(holders.size());
  for (const auto& holder : holders) pids.push_back(holder.pid);
  return pids;
}

// The prompt proper, on a terminal. The restore action runs before every return.
async::Task<BusyVolumeOutcome> promptLoop(Parts parts, std::string mountPath, std::string name) {
  // Stands outside the try: if switching the input mode throws, there is no restore action to call
  // yet, and the exception goes to the awaiter.
  auto restore = enterKeyByKeyInput(*parts.input);
  std::vector<std::string> previous;
  try {
    for (;;) {
      auto holders = co_await listHolders(parts.listHolders, mountPath);
      // A listing or a key read finishes even for a stopped command; stop asking then.
      async::throwIfCancelled();
      if (holders.empty()) {
        parts.emit(CLIBusyResolver::kIdleLine);
        restore();
        co_return BusyVolumeOutcome::clear;
      }
      auto lines = CLIBusyResolver::renderHolders(holders, name);
      if (lines != previous) {
        std::string text;
        // The first block has nothing to erase, and without redraw support a changed block is
        // simply printed below the old one.
        if (!previous.empty() && parts.canRedraw) text = CLIBusyResolver::redrawPrefix(previous.size());
        text += joinLines(lines);
        parts.emit(text);
        previous = std::move(lines);
      }
      const auto key = co_await readKey(parts.input, parts.pollInterval);
      async::throwIfCancelled();
      // No key came within the poll interval. Listing again lets the prompt finish by itself once
      // the holders have gone.
      if (!key) continue;
      // The pids come from the listing made before the key wait, so a process that appeared since
      // then is signalled only by a later press.
      if (*key == "q" || *key == "Q") {
        // Whether they go is seen on the next listing; a refusal changes nothing here.
        (void)parts.signal(pidsOf(holders), SIGTERM);
        continue;
      }
      // Gives the same outcome as an empty listing, although the holders are still running.
      if (*key == "i" || *key == "I") {
        restore();
        co_return BusyVolumeOutcome::clear;
      }
      // Any other key matches none of these tests and just starts the next round.
      if (*key == "c" || *key == "C") {
        restore();
        co_return BusyVolumeOutcome::cancelled;
      }
    }
  } catch (const async::Cancelled&) {
    // The command was stopped before the user decided: the volume stays mounted.
  } catch (const std::exception& error) {
    Log::shared()->tagged("CLIBusyResolver")->error(std::string("The busy-volume prompt failed: ") + error.what());
  }
  // Reached only through the handlers above, since the loop itself ends by co_return or by an
  // exception.
  restore();
  co_return BusyVolumeOutcome::cancelled;
}

// Takes its arguments by value because they must outlast each suspension; resolve passes a copy of
// parts_, so the running prompt does not depend on the resolver's own members.
async::Task<BusyVolumeOutcome> resolveWith(Parts parts, Volume volume) {
  if (parts.force) co_return BusyVolumeOutcome::clear;
  std::string mountPath = volume.mountPath();
  std::string name = volume.name();
  if (::isatty(parts.input->fileDescriptor()) != 1) {
    try {
      const auto holders = co_await listHolders(parts.listHolders, mountPath);
      if (!holders.empty()) parts.emit(CLIBusyResolver::ignoringLine(holders.size(), name));
    } catch (const async::Cancelled&) {
      // Stopped while listing: without a terminal the answer is the same either way.
    } catch (const std::exception& error) {
      Log::shared()->tagged("CLIBusyResolver")->error(std::string("The busy-volume prompt failed: ") + error.what());
    }
    co_return BusyVolumeOutcome::clear;
  }
  co_return co_await promptLoop(std::move(parts), std::move(mountPath), std::move(name));
}

}  // namespace

CLIBusyResolver::CLIBusyResolver(bool force, frontend::HolderListing holders,
                                 std::shared_ptr<const TerminalInputProviding> input, SignalSender signal,
                                 std::chrono::milliseconds pollInterval, Emitter emit, bool canRedraw)
    : parts_{.force = force,
             .listHolders = std::move(holders),
             .input = std::move(input),
             .signal = std::move(signal),
             .pollInterval = pollInterval,
             .emit = std::move(emit),
             .canRedraw = canRedraw} {}

async::Task<BusyVolumeOutcome> CLIBusyResolver::resolve(Volume volume) { return resolveWith(parts_, std::move(volume)); }

// Builds a header, one entry per holder, its file entries, and the footer. Holders with two files
// and with none give 1 + 3 + 2 + 1 = 7 entries. promptLoop passes this count to redrawPrefix, so
// each entry has to take up one terminal row.
std::vector<std::string> CLIBusyResolver::renderHolders(const std::vector<VolumeProcess>& holders,
                                                        std::string_view name) {
  std::vector<std::string> lines;
  lines.push_back(std::to_string(holders.size()) + " process(es) are using " + quoted(name) + ":");
  for (const auto& holder : holders) {
    lines.push_back("\u2022 " + holder.command + " (" + std::to_string(holder.pid) + "):");
    if (holder.openFiles.empty()) {
      lines.emplace_back("    - Current directory in volume");
      continue;
    }
    for (const auto& file : holder.openFiles) lines.push_back("    - Opened file: " + file);
  }
  lines.emplace_back(kFooter);
  return lines;
}

std::string CLIBusyResolver::ignoringLine(std::size_t count, std::string_view name) {
  return "Ignoring " + std::to_string(count) + " process(es) holding " + quoted(name) + " (stdin is not a terminal).";
}

std::string CLIBusyResolver::redrawPrefix(std::size_t previousLineCount) {
  // For a count of 7 this moves the cursor up seven rows, returns to the first column and erases
  // to the end of the screen. It expects the cursor on the row just below the old block.
  return "\x1b[" + std::to_string(previousLineCount) + "A\r\x1b[J";
}

}  // namespace tolvane::cli
