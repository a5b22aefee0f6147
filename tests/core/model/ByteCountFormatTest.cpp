/*
 * Pins the exact text of byte counts and plain numbers: decimal units, ties rounded to even, and a
 * point as separator whatever numeric locale the process has set. The second test changes that
 * process-wide locale and puts it back before it ends.
 */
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
  // Decimals grow with the unit: none for KB, one for MB, two from GB up, with trailing zeros
  // dropped. Rounding can still move a value to the next unit: 999'960'000 is 999.96 MB, which
  // rounds to 1000.0 and so reads "1 GB".
  const Case cases[] = {
      {.bytes = 0, .text = "0 bytes"},
      {.bytes = 1, .text = "1 byte"},
      {.bytes = 2, .text = "2 bytes"},
      {.bytes = 999, .text = "999 bytes"},
      {.bytes = 1000, .text = "1 KB"},
      {.bytes = 1499, .text = "1 KB"},
      {.bytes = 1500, .text = "2 KB"},  // exact half of the binary value: to even
      {.bytes = 2500, .text = "2 KB"},
      {.bytes = 999'499, .text = "999 KB"},
      {.bytes = 999'999, .text = "1 MB"},  // would read "1000 KB"
      {.bytes = 1'000'000, .text = "1 MB"},
      {.bytes = 1'048'576, .text = "1 MB"},
      {.bytes = 12'300'000, .text = "12.3 MB"},
      {.bytes = 999'960'000, .text = "1 GB"},
      {.bytes = 1'073'741'824, .text = "1.07 GB"},
      {.bytes = 2'000'000'000, .text = "2 GB"},
      {.bytes = 1'100'000'000, .text = "1.1 GB"},
      {.bytes = 1'234'567'890'123, .text = "1.23 TB"},
      {.bytes = -1, .text = "-1 byte"},
      {.bytes = -12'300'000, .text = "-12.3 MB"},
      {.bytes = std::numeric_limits<std::int64_t>::max(), .text = "9.22 EB"},
      {.bytes = std::numeric_limits<std::int64_t>::min(), .text = "-9.22 EB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatByteCount(c.bytes), c.text) << c.bytes;
  }
}

TEST(NumberFormat, IgnoresTheProcessLocale) {
  // A locale with a comma as decimal separator, when the machine has one.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The copy is needed because the next setlocale call may overwrite the string that previous
  // points to.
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
