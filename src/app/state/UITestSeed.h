#pragma once

#include "app/state/VolumeStore.h"
#include "usecases/VolumeRuntimeStore.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// One volume of a UI-test run's seed (TOLVANE_UI_TESTING_SEED), as written there.
struct UITestSeedEntry {
  std::string path;
  // "mounted": mounted, mounted at launch, a payload file in its folder; "launch": unmounted and
  // mounted at launch; any other word: unmounted and not mounted at launch. Case matters.
  std::string stateWord;
  std::optional<std::string> name;

  bool operator==(const UITestSeedEntry&) const = default;
};

inline constexpr std::string_view kUITestSeedVariable = "TOLVANE_UI_TESTING_SEED";

// Entries are split at ",", empty ones left out. Each entry is split at ":" into at most three
// fields, empty fields left out and not counted; once the second field is cut off, the rest of the
// entry (further ":" included) is the third, the name. An entry with fewer than two fields is
// skipped.
[[nodiscard]] std::vector<UITestSeedEntry> parseUITestSeed(std::string_view seed);

// Adds each entry of the seed, in order, to the store (which saves) as a 64 MB volume with a new id
// and the seed options (sync on, hidden, file events on, no periodic save, no remote), and gives it
// a fresh runtime in the state its word asks for. Never fails: what does not parse is skipped.
void applyUITestSeed(std::string_view seed, VolumeStore& store, VolumeRuntimeStore& runtimeStore);

// Creates `folder` (and its parents) and writes the 7 bytes "payload" to "file.txt" in it,
// replacing an earlier file. Every failure is ignored: the seed goes on without the file.
void writeSeedPayload(const std::string& folder);

}  // namespace tolvane::app
