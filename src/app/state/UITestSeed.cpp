/*
 * Fills the stores of a UI-test run from one text: parseUITestSeed cuts it into entries, and
 * applyUITestSeed turns them into volumes in the same order. Each volume is added first and its
 * runtime set afterwards under the same id. Nothing is mounted here; a "mounted" entry gets that
 * state and an ordinary folder with a payload file.
 */
#include "app/state/UITestSeed.h"

#include "usecases/VolumeRuntimeStore.h"
#include "util/Uuid.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace tolvane::app {
namespace {

constexpr VolumeSize kSeedSize{64, SizeUnit::MB};

// The pieces are views into `text`, whose characters must outlive them.
std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const auto at = text.find(separator);
    if (const std::string_view piece = text.substr(0, at); !piece.empty()) pieces.push_back(piece);
    // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

// At most three non-empty fields; the third is the whole rest after the separator that ended the
// second, whatever it holds.
std::vector<std::string_view> seedFields(std::string_view entry) {
  std::vector<std::string_view> fields;
  // "/a:mounted:x:y" gives "/a", "mounted" and "x:y"; ":/a::mounted" gives "/a" and "mounted".
  // Empty fields are skipped just up to the second one, so "/a:mounted::x" has the name ":x".
  while (!entry.empty() && fields.size() < 2) {
    const auto at = entry.find(':');
    if (const std::string_view field = entry.substr(0, at); !field.empty()) fields.push_back(field);
    if (at == std::string_view::npos) return fields;
    entry.remove_prefix(at + 1);
  }
  if (!entry.empty()) fields.push_back(entry);
  return fields;
}

}  // namespace

std::vector<UITestSeedEntry> parseUITestSeed(std::string_view seed) {
  std::vector<UITestSeedEntry> entries;
  for (const std::string_view entry : nonEmptyPieces(seed, ',')) {
    const auto fields = seedFields(entry);
    if (fields.size() < 2) continue;
    UITestSeedEntry parsed{std::string(fields[0]), std::string(fields[1]), std::nullopt};
    if (fields.size() == 3) parsed.name = std::string(fields[2]);
    entries.push_back(std::move(parsed));
  }
  return entries;
}

void applyUITestSeed(std::string_view seed, VolumeStore& store, VolumeRuntimeStore& runtimeStore) {
  for (const UITestSeedEntry& entry : parseUITestSeed(seed)) {
    const bool mounted = entry.stateWord == "mounted";
    VolumeOptions options;
    options.mountAtLaunch = mounted || entry.stateWord == "launch";
    options.syncEnabled = true;
    options.nobrowse = true;
    options.fsEventsEnabled = true;
    options.periodicSyncEnabled = false;
    options.periodicSyncIntervalMinutes = 15;
    options.persistenceFileComparisonMethod = FileComparisonMethod::sizeAndModTime;
    options.useRemoteStorage = false;
    options.remoteStorage = std::nullopt;
    // The volume keeps the canonical path; the payload goes to the folder exactly as written.
    Volume volume(Uuid::random(), kSeedSize, entry.path, entry.name, options);
    if (mounted) writeSeedPayload(entry.path);
    // Read before the move below, after which `volume` must not be relied on.
    const Uuid id = volume.id();
    store.add(std::move(volume));
    VolumeRuntime runtime;
    runtime.mountState = mounted ? MountState::mounted() : MountState::unmounted();
    runtimeStore.set(id, runtime);
  }
}

void writeSeedPayload(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // A stream that fails to open does not throw by default, and the write below then does nothing.
  std::ofstream file(std::filesystem::path(folder) / "file.txt", std::ios::binary | std::ios::trunc);
  file << "payload";
}

}  // namespace tolvane::app
