#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::test {

// The layers of docs/ARCHITECTURE.md: which layer may include which, and the edges the code still
// has but the table does not allow. A layer's name is its folder below src/.
struct LayerRules {
  // Layer -> the layers it may include besides itself.
  std::map<std::string, std::set<std::string>> allowed;
  // (from, to) edges let through until the code that needs them moves.
  std::set<std::pair<std::string, std::string>> exceptions;
  // What the page got wrong (a name in a cell that is no layer, a section missing), one line each.
  std::vector<std::string> problems;

  // The layer a path below src/ belongs to: the longest layer name the path starts with as a
  // folder ("core/model/Volume.h" is core/model, "observability/backends/X.h" observability).
  [[nodiscard]] std::optional<std::string> layerOf(std::string_view pathBelowSrc) const;
};

// Reads the "## Layers and allowed includes" table (first cell the layer, second the layers it may
// include, each in backticks) and the "## Edges still to remove" list ("- `from` → `to`: why").
[[nodiscard]] LayerRules parseLayerRules(std::string_view page);

struct IncludeEdge {
  std::string file;  // below src/
  int line = 0;
  std::string header;  // as written between the quotes
  std::string from;
  std::string to;  // empty: the header names no layer

  // "src/cli/X.cpp:3: cli -> core/sync (#include "core/sync/Y.h")".
  [[nodiscard]] std::string describe() const;
};

// Every #include "…" of one file, in line order. Comments are not parsed: an include left in a block
// comment counts like a live one.
[[nodiscard]] std::vector<IncludeEdge> includesOf(const LayerRules& rules, const std::string& fileBelowSrc,
                                                  std::string_view contents);

struct LayeringReport {
  std::vector<IncludeEdge> violations;     // edges the page neither allows nor lists as still to remove
  std::vector<std::string> strayFiles;     // files below src/ in no layer of the page
  std::set<std::pair<std::string, std::string>> exceptionsUsed;
};

// Checks one file's includes into `report`.
void checkFile(const LayerRules& rules, const std::string& fileBelowSrc, std::string_view contents,
               LayeringReport& report);
// Checks every C++ source and header below `srcRoot`, in path order.
[[nodiscard]] LayeringReport checkTree(const LayerRules& rules, const std::filesystem::path& srcRoot);

}  // namespace tolvane::test
