/*
 * Checks that text is split at backtick pairs into plain and code pieces, by comparing the whole
 * list of pieces for each text, so order, kind and merging of neighbouring plain text all count.
 */
#include "app/state/CodeSpans.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using PieceKind = CodeSpanPiece::Kind;

struct Case {
  std::string text;
  std::vector<CodeSpanPiece> pieces;
};

CodeSpanPiece plain(std::string text) { return {PieceKind::plain, std::move(text)}; }
CodeSpanPiece code(std::string text) { return {PieceKind::code, std::move(text)}; }

TEST(CodeSpansTest, SplitsLikeTheBacktickPatternLeftmostAndWithoutOverlap) {
  // In "```x```" the first two pairs of neighbouring backticks are empty and stay plain. The third
  // backtick opens the span, the fourth closes it, and the last two are plain again.
  const std::vector<Case> cases = {
      {"", {}},
      {"no backtick here", {plain("no backtick here")}},
      {"a lone ` stays", {plain("a lone ` stays")}},
      {"trailing `", {plain("trailing `")}},
      {"``", {plain("``")}},
      {"empty `` pair", {plain("empty `` pair")}},
      {"`nobrowse`", {code("nobrowse")}},
      {"hides it with `nobrowse` from Finder", {plain("hides it with "), code("nobrowse"), plain(" from Finder")}},
      {"`a``b`", {code("a"), code("b")}},
      {"x `a` y `b` z", {plain("x "), code("a"), plain(" y "), code("b"), plain(" z")}},
      {"`two\nlines` after", {code("two\nlines"), plain(" after")}},
      // The empty pair is no span; the search resumes at its second backtick.
      {"a``b`c", {plain("a`"), code("b"), plain("c")}},
      {"```x```", {plain("``"), code("x"), plain("``")}},
      {"`a` ` b", {code("a"), plain(" ` b")}},
      {"größe `über` ok", {plain("größe "), code("über"), plain(" ok")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitCodeSpans(c.text), c.pieces) << "text: " << c.text;
  }
}

}  // namespace
}  // namespace tolvane::app
