#include "util/PercentDecoding.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(PercentDecoding, DecodesEscapesAndRefusesMalformedInput) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Build%20Cache", "Build Cache"},
      {"plain", "plain"},
      {"", ""},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"100%", std::nullopt},
      {"%2", std::nullopt},
      {"%zz", std::nullopt},
      {"%FF", std::nullopt},        // not UTF-8
      {"%C0%AF", std::nullopt},     // overlong "/"
      {"%ED%A0%80", std::nullopt},  // a surrogate
      {"a%2Fb", "a/b"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(percentDecode(input), expected) << input;
  }
}

}  // namespace
}  // namespace tolvane
