/*
 * Checks a purely textual clean-up of paths: slashes at the end go, and the rest comes back as it
 * was.
 */
#include "core/model/PathNormalizer.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(PathNormalizer, DropsOnlyTrailingSlashes) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // A path of slashes alone keeps one, so "///" gives "/". In " /a/ " the last character is a
  // space, so the slash before it stays.
  const Case cases[] = {
      {.input = "/", .expected = "/"},
      {.input = "//", .expected = "/"},
      {.input = "///", .expected = "/"},
      {.input = "/a/b///", .expected = "/a/b"},
      {.input = "/Volumes/RAM/", .expected = "/Volumes/RAM"},
      {.input = "", .expected = ""},
      {.input = "a/", .expected = "a"},
      {.input = "/a//b", .expected = "/a//b"},
      {.input = "~/x/", .expected = "~/x"},
      {.input = "/a/./b/../", .expected = "/a/./b/.."},
      {.input = " /a/ ", .expected = " /a/ "},
      {.input = "/Mixed Case/", .expected = "/Mixed Case"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(withoutTrailingSlash(input), expected) << '"' << input << '"';
  }
}

}  // namespace
}  // namespace tolvane
