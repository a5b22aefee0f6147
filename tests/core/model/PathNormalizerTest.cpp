#include "core/model/PathNormalizer.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(PathNormalizer, DropsOnlyTrailingSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"//", "/"},
      {"///", "/"},
      {"/a/b///", "/a/b"},
      {"/Volumes/RAM/", "/Volumes/RAM"},
      {"", ""},
      {"a/", "a"},
      {"/a//b", "/a//b"},
      {"~/x/", "~/x"},
      {"/a/./b/../", "/a/./b/.."},
      {" /a/ ", " /a/ "},
      {"/Mixed Case/", "/Mixed Case"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(withoutTrailingSlash(input), expected) << '"' << input << '"';
  }
}

}  // namespace
}  // namespace tolvane
