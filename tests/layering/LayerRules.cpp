/*
 * Parses layering rules out of a Markdown page and checks the quoted includes of a source tree
 * against them. parseLayerRules fills a table of allowed includes and a set of tolerated edges,
 * and collects malformed entries as problems instead of stopping. checkTree then feeds each source
 * file to checkFile, which resolves the file and its headers to layers through layerOf and sorts
 * the resulting edges into allowed, tolerated or violating. The parsing helpers mostly pass string
 * views into the caller's text, so that text must outlive them.
 */
#include "layering/LayerRules.h"

#include "support/FileText.h"

#include <algorithm>

namespace tolvane::test {

namespace {

// Empty lines are kept, so positions match the line numbers of the file, but a final newline adds
// no extra line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The lines between the heading "## <title>" and the next heading of the same level.
std::vector<std::string_view> section(const std::vector<std::string_view>& lines, std::string_view title) {
  std::vector<std::string_view> body;
  bool inside = false;
  for (const std::string_view line : lines) {
    if (line.starts_with("## ")) {
      // Deeper headings such as "### " don't match the prefix and stay in the body; a second
      // section with the same title is never reached.
      if (inside) break;
      inside = line.substr(3) == title;
      continue;
    }
    if (inside) body.push_back(line);
  }
  return body;
}

std::vector<std::string> backticked(std::string_view text) {
  std::vector<std::string> names;
  for (;;) {
    const std::size_t open = text.find('`');
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('`', open + 1);
    // An unpaired backtick ends the scan, and the names found before it are kept.
    if (close == std::string_view::npos) break;
    names.emplace_back(text.substr(open + 1, close - open - 1));
    text.remove_prefix(close + 1);
  }
  return names;
}

std::vector<std::string_view> cells(std::string_view row) {
  std::vector<std::string_view> found;
  // Without dropping the outer bars, "| `a` | `b` |" would start with an empty cell and the layer
  // would not be in cell 0.
  if (row.starts_with('|')) row.remove_prefix(1);
  if (row.ends_with('|')) row.remove_suffix(1);
  for (;;) {
    const std::size_t bar = row.find('|');
    found.push_back(row.substr(0, bar));
    if (bar == std::string_view::npos) break;
    row.remove_prefix(bar + 1);
  }
  return found;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The quoted header of an include directive, when the line is one.
std::optional<std::string> quotedInclude(std::string_view line) {
  // Trimming at each step accepts forms like "#  include". Angle-bracket includes fail the quote
  // test and are not checked.
  line = trimmed(line);
  if (!line.starts_with('#')) return std::nullopt;
  line = trimmed(line.substr(1));
  if (!line.starts_with("include")) return std::nullopt;
  line = trimmed(line.substr(7));
  if (!line.starts_with('"')) return std::nullopt;
  const std::size_t close = line.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(1, close - 1));
}

bool isSourceFile(const std::filesystem::path& path) {
  // Only the last extension counts, so a template named "x.h.in" matches through ".in".
  static const std::set<std::string> kExtensions{".h", ".hpp", ".cpp", ".cc", ".ipp", ".in"};
  return kExtensions.contains(path.extension().string());
}

}  // namespace

std::optional<std::string> LayerRules::layerOf(std::string_view pathBelowSrc) const {
  std::optional<std::string> best;
  for (const auto& [layer, includes] : allowed) {
    (void)includes;
    // The slash test keeps a layer "core" from claiming "core2/x.h".
    const bool inside = pathBelowSrc.size() > layer.size() && pathBelowSrc.starts_with(layer) &&
                        pathBelowSrc[layer.size()] == '/';
    // The longest match wins: with layers "core" and "core/model", "core/model/Volume.h" belongs
    // to "core/model".
    if (inside && (!best || layer.size() > best->size())) best = layer;
  }
  return best;
}

LayerRules parseLayerRules(std::string_view page) {
  LayerRules rules;
  const auto lines = linesOf(page);

  // Rows are gathered before their includes are checked, so a row may name a layer that only
  // appears further down the table.
  std::vector<std::pair<std::string, std::vector<std::string>>> rows;
  for (const std::string_view line : section(lines, "Layers and allowed includes")) {
    if (!trimmed(line).starts_with('|')) continue;
    const auto row = cells(trimmed(line));
    if (row.size() < 2) continue;
    const auto layer = backticked(row[0]);
    if (layer.size() != 1) continue;  // the heading and the separator row
    rows.emplace_back(layer.front(), backticked(row[1]));
    // Creates the entry even for a layer that may include nothing; layerOf knows only the keys of
    // this map.
    rules.allowed[layer.front()];
  }
  if (rows.empty()) rules.problems.emplace_back("no table under \"## Layers and allowed includes\"");
  for (const auto& [layer, includes] : rows) {
    for (const std::string& name : includes) {
      if (!rules.allowed.contains(name)) {
        rules.problems.push_back("`" + layer + "` may include `" + name + "`, which is no layer of the table");
      }
      rules.allowed[layer].insert(name);
    }
  }

  for (const std::string_view line : section(lines, "Edges still to remove")) {
    if (!trimmed(line).starts_with("- ")) continue;
    const auto names = backticked(line);
    // The size test must come first, as it guards both index accesses. Names after the second are
    // ignored.
    if (names.size() < 2 || !rules.allowed.contains(names[0]) || !rules.allowed.contains(names[1])) {
      rules.problems.push_back("edge still to remove names no two layers: " + std::string(trimmed(line)));
      continue;
    }
    rules.exceptions.emplace(names[0], names[1]);
  }
  return rules;
}

std::string IncludeEdge::describe() const {
  const std::string where = "src/" + file + ":" + std::to_string(line) + ": ";
  const std::string directive = " (#include \"" + header + "\")";
  if (to.empty()) return where + header + " is below no layer of docs/ARCHITECTURE.md" + directive;
  return where + from + " -> " + to + directive;
}

std::vector<IncludeEdge> includesOf(const LayerRules& rules, const std::string& fileBelowSrc,
                                    std::string_view contents) {
  std::vector<IncludeEdge> edges;
  const std::string from = rules.layerOf(fileBelowSrc).value_or("");
  int number = 0;
  for (const std::string_view line : linesOf(contents)) {
    ++number;
    const auto header = quotedInclude(line);
    if (!header) continue;
    // The header is resolved as a path below src, so a bare "Sibling.h" gets an empty target
    // layer.
    edges.push_back({fileBelowSrc, number, *header, from, rules.layerOf(*header).value_or("")});
  }
  return edges;
}

void checkFile(const LayerRules& rules, const std::string& fileBelowSrc, std::string_view contents,
               LayeringReport& report) {
  const auto from = rules.layerOf(fileBelowSrc);
  if (!from) {
    report.strayFiles.push_back("src/" + fileBelowSrc);
    return;
  }
  for (IncludeEdge& edge : includesOf(rules, fileBelowSrc, contents)) {
    if (edge.to == edge.from) continue;
    // The lookup with at() finds its key because the file's layer came from layerOf. A header
    // without a layer skips this test and ends as a violation.
    if (!edge.to.empty() && rules.allowed.at(edge.from).contains(edge.to)) continue;
    if (rules.exceptions.contains({edge.from, edge.to})) {
      // Reached only for edges the table does not allow, so a tolerated edge that the table also
      // permits is never recorded as used.
      report.exceptionsUsed.emplace(edge.from, edge.to);
      continue;
    }
    report.violations.push_back(std::move(edge));
  }
}

LayeringReport checkTree(const LayerRules& rules, const std::filesystem::path& srcRoot) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(srcRoot)) {
    if (entry.is_regular_file() && isSourceFile(entry.path())) files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting keeps the report the same from run to run.
  std::sort(files.begin(), files.end());
  LayeringReport report;
  for (const auto& path : files) {
    // The generic form uses forward slashes, which layerOf relies on.
    checkFile(rules, path.lexically_relative(srcRoot).generic_string(), readFile(path), report);
  }
  return report;
}

}  // namespace tolvane::test
