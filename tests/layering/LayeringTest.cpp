/*
 * Checks the include rules in two stages: the parser and the checker run on small pages and file
 * contents held in strings, then the real page is applied to the real source tree. In both, a page
 * goes through parseLayerRules, and the resulting LayerRules go to checkFile or checkTree, which
 * sort their findings into a LayeringReport. The last test reads from disk through kSourceDir; the
 * others need no files, so a failure in them points at the parser or checker and not at src/.
 */
#include "layering/LayerRules.h"
#include "support/BuildPaths.h"

#include "support/FileText.h"

#include <gtest/gtest.h>

#include <iostream>

namespace tolvane::test {
namespace {

// Used by the tree test at the end; the tests on kPage run without it.
const std::filesystem::path kSourceDir(::tolvane::test::sourceDir());

// A page as small as the real one is shaped: three layers and one edge still to remove.
constexpr std::string_view kPage = R"(# Architecture

## Layers and allowed includes

| layer | may include | what lives there |
|---|---|---|
| `util` | | the bottom |
| `core/model` | `util` | values like `Volume` |
| `core` | `util` | the rest of the core |
| `cli` | `core/model`, `util` | the tool |

## Edges still to remove

- `cli` → `core`: the tool's wiring (moves elsewhere)

## Where the tests live

| `tests/x` | `cli` may include `core` here, but this table is not read |
)";

TEST(LayerRulesTest, ReadsTheTableAndTheEdgesStillToRemove) {
  // kPage also holds what must be skipped: the third column has `Volume` in backticks, which is no
  // layer, and the last section has a table row of its own. Reading either would add a problem or
  // a layer here.
  const LayerRules rules = parseLayerRules(kPage);
  EXPECT_EQ(rules.problems, std::vector<std::string>{});
  // `util` may include nothing, yet it has to be a key with an empty set. Without the key, the
  // rows that allow `util` would name an unknown layer.
  const std::map<std::string, std::set<std::string>> allowed{
      {"util", {}}, {"core/model", {"util"}}, {"core", {"util"}}, {"cli", {"core/model", "util"}}};
  EXPECT_EQ(rules.allowed, allowed);
  EXPECT_EQ(rules.exceptions, (std::set<std::pair<std::string, std::string>>{{"cli", "core"}}));
}

TEST(LayerRulesTest, NamesWhatThePageGotWrong) {
  const LayerRules typo = parseLayerRules(R"(## Layers and allowed includes
| `util` | |
| `cli` | `utils` |
## Edges still to remove
- `cli` → `core/sync`: gone already
- cli → util
)");
  // Table problems come before those of the edge list. The last edge names two real layers but
  // without backticks, so it is rejected as well, and the whole line is quoted.
  EXPECT_EQ(typo.problems, (std::vector<std::string>{
                               "`cli` may include `utils`, which is no layer of the table",
                               "edge still to remove names no two layers: - `cli` → `core/sync`: gone already",
                               "edge still to remove names no two layers: - cli → util",
                           }));
  EXPECT_EQ(parseLayerRules("# nothing here\n").problems,
            std::vector<std::string>{"no table under \"## Layers and allowed includes\""});
}

TEST(LayerRulesTest, AFileBelongsToTheLongestLayerItsPathStartsWith) {
  const LayerRules rules = parseLayerRules(kPage);
  // A match has to end at a folder boundary and leave something below it: "core/modelling/X.h"
  // falls back to core, "utility/X.h" gets nothing from util, and plain "cli" is a layer name with
  // no file under it.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"core/model/Volume.h", "core/model"},
      {"core/mounting/Backend.h", "core"},
      {"core/modelling/X.h", "core"},  // a folder name, not a prefix of one
      {"cli/main/main.cpp", "cli"},
      {"util/Uuid.h", "util"},
      {"utility/X.h", std::nullopt},
      {"cli", std::nullopt},
      {"Volume.h", std::nullopt},
  };
  for (const auto& [path, layer] : cases) EXPECT_EQ(rules.layerOf(path), layer) << path;
}

TEST(LayerRulesTest, FailsEveryEdgeThePageDoesNotAllow) {
  const LayerRules rules = parseLayerRules(kPage);
  const std::string file = "core/model/Volume.cpp";
  LayeringReport report;
  checkFile(rules, file,
            "#include \"core/model/Volume.h\"\n"   // its own layer
            "#include \"util/Uuid.h\"\n"           // allowed
            "#include <vector>\n"                  // not ours
            "  # include \"cli/Terminal.h\"  // upward\n"
            "#include \"core/sync/Journal.h\"\n"   // core/model may not use the rest of the core
            "#include \"Local.h\"\n"               // below no layer
            "// not an include: #include \"cli/X.h\"\n"
            "#include \"core/model/Broken.h\n",    // unterminated: no include
            report);
  std::vector<std::string> described;
  for (const auto& edge : report.violations) described.push_back(edge.describe());
  // core/sync has no row in kPage, so Journal.h counts as core. Being a subfolder of core gives
  // core/model no right to include its parent. Local.h has an empty `to`, which gives the other
  // form of message.
  EXPECT_EQ(described, (std::vector<std::string>{
                           "src/core/model/Volume.cpp:4: core/model -> cli (#include \"cli/Terminal.h\")",
                           "src/core/model/Volume.cpp:5: core/model -> core (#include \"core/sync/Journal.h\")",
                           "src/core/model/Volume.cpp:6: Local.h is below no layer of docs/ARCHITECTURE.md "
                           "(#include \"Local.h\")",
                       }));
  EXPECT_TRUE(report.exceptionsUsed.empty());
  EXPECT_TRUE(report.strayFiles.empty());
}

TEST(LayerRulesTest, LetsAnEdgeStillToRemoveThroughAndNotesItsUse) {
  const LayerRules rules = parseLayerRules(kPage);
  LayeringReport report;
  // One report gathers all three files. The same header passes from cli, through the listed
  // exception, and fails from util, because an exception holds for one pair of layers. app is no
  // layer, so its file is stray and its include is not judged.
  checkFile(rules, "cli/Wiring.cpp", "#include \"core/persistence/Repository.h\"\n", report);
  checkFile(rules, "util/Strings.cpp", "#include \"core/persistence/Repository.h\"\n", report);
  checkFile(rules, "app/Main.cpp", "#include \"util/Strings.h\"\n", report);
  ASSERT_EQ(report.violations.size(), 1u);
  EXPECT_EQ(report.violations[0].describe(),
            "src/util/Strings.cpp:1: util -> core (#include \"core/persistence/Repository.h\")");
  EXPECT_EQ(report.exceptionsUsed, (std::set<std::pair<std::string, std::string>>{{"cli", "core"}}));
  EXPECT_EQ(report.strayFiles, std::vector<std::string>{"src/app/Main.cpp"});
}

// The real thing: docs/ARCHITECTURE.md against src/.
TEST(LayeringTest, EveryIncludeInSrcFollowsAnEdgeTheArchitecturePageAllows) {
  const std::string page = readFile(kSourceDir / "docs/ARCHITECTURE.md");
  ASSERT_FALSE(page.empty()) << "cannot read docs/ARCHITECTURE.md";
  const LayerRules rules = parseLayerRules(page);
  // ADD_FAILURE lets the loop go on, so all problems of the page are shown before the assertion
  // below stops the test. Checking the tree with half-read rules would bury them under false
  // violations.
  for (const std::string& problem : rules.problems) ADD_FAILURE() << "docs/ARCHITECTURE.md: " << problem;
  ASSERT_TRUE(rules.problems.empty());

  const LayeringReport report = checkTree(rules, kSourceDir / "src");
  for (const std::string& file : report.strayFiles) {
    ADD_FAILURE() << file << ": in no layer of docs/ARCHITECTURE.md (add the folder's row to the table)";
  }
  for (const IncludeEdge& edge : report.violations) {
    ADD_FAILURE() << edge.describe() << ": not an edge docs/ARCHITECTURE.md allows";
  }
  // An edge the code no longer has can leave the page; not a failure, so the branch that removes
  // the include and the change to the page need not land together.
  for (const auto& [from, to] : rules.exceptions) {
    // exceptionsUsed was filled while the tree was walked, so a listed edge absent from it met no
    // include in src/.
    if (!report.exceptionsUsed.contains({from, to})) {
      std::cout << "note: the edge still to remove " << from << " -> " << to
                << " is no longer used; take its line out of docs/ARCHITECTURE.md\n";
    }
  }
}

}  // namespace
}  // namespace tolvane::test
