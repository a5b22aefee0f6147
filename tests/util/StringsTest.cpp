/*
 * Checks trimming with a chosen set of blanks and lowercasing limited to ASCII letters, with bytes
 * outside ASCII expected to pass unchanged.
 */
#include "util/Strings.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tolvane {
namespace {

TEST(Strings, TrimmedDropsOnlyTheGivenBlanksAtBothEnds) {
  struct Row {
    std::string_view text;
    std::string_view blanks;
    std::string_view expected;
  };
  // The rows around "[remote]" pass a smaller set, so form feed and vertical tab stay there.
  const Row rows[] = {
      {" \t\n\r\v\fword \t\n\r\v\f", kAsciiWhitespace, "word"},
      {"  two words  ", kAsciiWhitespace, "two words"},
      {"inner \t space", kAsciiWhitespace, "inner \t space"},
      {" \t\n ", kAsciiWhitespace, ""},
      {"", kAsciiWhitespace, ""},
      {"\xC2\xA0kept\xC2\xA0", kAsciiWhitespace, "\xC2\xA0kept\xC2\xA0"},  // no-break space is not ASCII
      {"\f[remote]\v", " \t\r\n", "\f[remote]\v"},
      {"\t[remote] \r", " \t\r\n", "[remote]"},
  };
  for (const auto& row : rows) EXPECT_EQ(trimmed(row.text, row.blanks), row.expected) << row.text;
}

TEST(Strings, AsciiLowercasedLowersOnlyAToZ) {
  EXPECT_EQ(asciiLowercased("Target Is BUSY"), "target is busy");
  EXPECT_EQ(asciiLowercased("8B1F0C2A-ABCD-4E5F"), "8b1f0c2a-abcd-4e5f");
  // A range bound off by one would turn @ into ` or [ into {.
  EXPECT_EQ(asciiLowercased("\xC3\x89MILE @[`{"), "\xC3\x89mile @[`{");  // É and the neighbours of A..Z stay
  // The explicit length keeps the zero byte and the B after it.
  EXPECT_EQ(asciiLowercased(std::string("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(asciiLowercased(""), "");
}

}  // namespace
}  // namespace tolvane
