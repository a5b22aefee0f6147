#include "util/LibCrypto.h"
#include "util/Md5.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tolvane {
namespace {

// In a child of its own: no earlier test in this process may have opened the library yet.
TEST(LibCrypto, OpensOnTheFirstHashAndNotBefore) {
  EXPECT_EXIT(
      {
        if (LibCrypto::isLoaded()) std::_Exit(2);
        if (md5Hex("abc") != "900150983cd24fb0d6963f7d28e17f72") std::_Exit(3);
        std::_Exit(LibCrypto::isLoaded() ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LibCrypto, ConstantTimeEqualityComparesEveryByte) {
  struct Row {
    std::string a;
    std::string b;
    bool equal;
  };
  const Row rows[] = {
      {"", "", true},
      {"same bytes", "same bytes", true},
      {"xame bytes", "same bytes", false},  // first byte
      {"same bytex", "same bytes", false},  // last byte
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
      {std::string("\x80\xff", 2), std::string("\x80\xff", 2), true},
  };
  for (const auto& row : rows)
    EXPECT_EQ(constantTimeEqual(row.a.data(), row.b.data(), row.a.size()), row.equal) << row.a;
}

TEST(LibCrypto, WipeBytesZeroesExactlyTheGivenRange) {
  std::string text = "keep-secret-keep";
  wipeBytes(text.data() + 5, 6);
  EXPECT_EQ(text, std::string("keep-\0\0\0\0\0\0-keep", 16));
  wipeBytes(nullptr, 0);  // nothing to wipe is not an error
}

}  // namespace
}  // namespace tolvane
