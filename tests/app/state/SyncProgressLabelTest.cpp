/*
 * Checks the short texts shown during and after a save. A byte count and a stage give a verb with
 * an amount, and the count alone gives the saved text. A count of zero or less drops the amount
 * from both.
 */
#include "app/state/SyncProgressLabel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tolvane::app {
namespace {

struct LabelCase {
  std::int64_t bytes;
  SaveSyncStage stage;
  std::string progress;
  std::string saved;
};

TEST(SyncProgressLabelTest, ProgressAndSavedTexts) {
  // Amounts use decimal units: 1500 bytes round to a whole 2 KB, while megabytes keep one decimal,
  // as in 12.3 MB. The smallest 64-bit value shows that a negative count is never printed.
  const LabelCase cases[] = {
      {0, SaveSyncStage::saving, "Saving\u2026", "Saved"},
      {-1, SaveSyncStage::saving, "Saving\u2026", "Saved"},
      {std::numeric_limits<std::int64_t>::min(), SaveSyncStage::reimporting, "Reimporting\u2026", "Saved"},
      {0, SaveSyncStage::reimporting, "Reimporting\u2026", "Saved"},
      {1, SaveSyncStage::reimporting, "Reimporting 1 byte", "Saved \u00B7 1 byte"},
      {999, SaveSyncStage::saving, "Saving 999 bytes", "Saved \u00B7 999 bytes"},
      {1500, SaveSyncStage::saving, "Saving 2 KB", "Saved \u00B7 2 KB"},
      {12'300'000, SaveSyncStage::saving, "Saving 12.3 MB", "Saved \u00B7 12.3 MB"},
      {2'000'000'000, SaveSyncStage::reimporting, "Reimporting 2 GB", "Saved \u00B7 2 GB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SyncProgressLabel::label(c.bytes, c.stage), c.progress) << c.bytes;
    EXPECT_EQ(SyncProgressLabel::savedLabel(c.bytes), c.saved) << c.bytes;
  }
}

TEST(SyncProgressLabelTest, TypographicCharactersAreTheSingleCodePoints) {
  // U+2026 and U+00B7 in UTF-8, not three dots or a period.
  EXPECT_EQ(SyncProgressLabel::label(0, SaveSyncStage::saving), "Saving\xE2\x80\xA6");
  // The space after \xB7 also ends the escape, which would otherwise take a following 5 as another
  // hex digit.
  EXPECT_EQ(SyncProgressLabel::savedLabel(5), "Saved \xC2\xB7 5 bytes");
}

TEST(SyncProgressLabelTest, AGivenFormattedCountIsUsedAsItIs) {
  // The given text replaces only the formatted amount. The byte count still decides whether an
  // amount is shown, so "zero" is ignored at 0.
  EXPECT_EQ(SyncProgressLabel::label(10, SaveSyncStage::saving, "ten"), "Saving ten");
  EXPECT_EQ(SyncProgressLabel::label(0, SaveSyncStage::saving, "zero"), "Saving\u2026");
  EXPECT_EQ(SyncProgressLabel::savedLabel(10, "ten"), "Saved \u00B7 ten");
  EXPECT_EQ(SyncProgressLabel::savedLabel(0, "zero"), "Saved");
  EXPECT_EQ(SyncProgressLabel::verb(SaveSyncStage::saving), "Saving");
  EXPECT_EQ(SyncProgressLabel::verb(SaveSyncStage::reimporting), "Reimporting");
}

}  // namespace
}  // namespace tolvane::app
