#include "core/model/VolumeCapacity.h"
#include "util/ByteCountFormat.h"

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace tolvane::app {
namespace {

// Runs with LANG=de_DE.UTF-8 from a locale generated into the build tree, QApplication already up.
TEST(GermanLocaleTest, NumberTextsKeepTheirPointUnderAGermanUserLocale) {
  ASSERT_NE(QApplication::instance(), nullptr);
  // The premise: Qt has switched the C library to the user's locale, so printf writes a comma.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
  ASSERT_STREQ(buffer, "1,5") << "the de_DE.UTF-8 locale is not active (LOCPATH, LANG); C locale: "
                              << std::setlocale(LC_NUMERIC, nullptr);
  EXPECT_EQ(QLocale().decimalPoint(), QStringLiteral(","));

  const VolumeCapacity capacity(3 * VolumeCapacity::kBytesPerGB / 2, VolumeCapacity::kBytesPerGB);
  EXPECT_EQ(capacity.format(capacity.totalBytes()), "1.5 GB");
  EXPECT_EQ(capacity.usageLabel(), "0.5 GB / 1.5 GB");
  EXPECT_EQ(formatByteCount(1'500'000'000), "1.5 GB");
  EXPECT_EQ(formatByteCount(12'300'000), "12.3 MB");
  EXPECT_EQ(formatByteCount(1'073'741'824), "1.07 GB");
}

}  // namespace
}  // namespace tolvane::app
