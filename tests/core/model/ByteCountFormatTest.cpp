#include "util/ByteCountFormat.h"
#include "util/NumberFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>

namespace tolvane {
namespace {

TEST(ByteCountFormat, FileStyleWithDecimalMultiples) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},  // exact half of the binary value: to even
      {2500, "2 KB"},
      {999'499, "999 KB"},
      {999'999, "1 MB"},  // would read "1000 KB"
      {1'000'000, "1 MB"},
      {1'048'576, "1 MB"},
      {12'300'000, "12.3 MB"},
      {999'960'000, "1 GB"},
      {1'073'741'824, "1.07 GB"},
      {2'000'000'000, "2 GB"},
      {1'100'000'000, "1.1 GB"},
      {1'234'567'890'123, "1.23 TB"},
      {-1, "-1 byte"},
      {-12'300'000, "-12.3 MB"},
      {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
      {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatByteCount(c.bytes), c.text) << c.bytes;
  }
}

TEST(NumberFormat, IgnoresTheProcessLocale) {
  // A locale with a comma as decimal separator, when the machine has one.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  EXPECT_EQ(formatFixed(0.25, 1), "0.2");
  EXPECT_EQ(formatFixed(2.5, 0), "2");
  EXPECT_EQ(formatFixed(3.5, 0), "4");
  EXPECT_EQ(formatFixed(1234567.0, 1), "1234567.0");
  EXPECT_EQ(formatInteger(-42), "-42");
  EXPECT_EQ(formatByteCount(12'300'000), "12.3 MB");
  if (switched) std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace tolvane
