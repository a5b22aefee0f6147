/*
 * Checks that percent escapes become bytes and that the whole input is refused when an escape is
 * broken or the decoded bytes are not valid UTF-8.
 */
#include "util/PercentDecoding.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(PercentDecoding, DecodesEscapesAndRefusesMalformedInput) {
  struct Case {
    const char* input;
    std::optional<std::string> expected;
  };
  // Hex digits work in either case. "%2F" turns into a real slash, so a caller that splits a path
  // at slashes has to do so before decoding.
  const Case cases[] = {
      {.input = "Build%20Cache", .expected = "Build Cache"},
      {.input = "plain", .expected = "plain"},
      {.input = "", .expected = ""},
      {.input = "%e2%82%ac", .expected = "\xE2\x82\xAC"},
      {.input = "%E2%82%AC", .expected = "\xE2\x82\xAC"},
      {.input = "100%", .expected = std::nullopt},
      {.input = "%2", .expected = std::nullopt},
      {.input = "%zz", .expected = std::nullopt},
      {.input = "%FF", .expected = std::nullopt},        // not UTF-8
      {.input = "%C0%AF", .expected = std::nullopt},     // overlong "/"
      {.input = "%ED%A0%80", .expected = std::nullopt},  // a surrogate
      {.input = "a%2Fb", .expected = "a/b"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(percentDecode(input), expected) << input;
  }
}

}  // namespace
}  // namespace tolvane
