/*
 * Builds an editor model from a size, the machine's memory in bytes, a locale and an optional
 * floor in megabytes, applies typed text, stepper moves and unit switches, and compares the stored
 * size, the shown text, the verdict and the caption. Text and size are held apart, so typed text
 * can stay as it is while the number parsed from it is stored. The limits follow from memory:
 * three quarters of it is the maximum, and 16 MB is the lowest value of both limits. The later
 * tests cover the text parser, the observers and the megabyte formatter by themselves.
 */
#include "app/state/MegabyteFormat.h"
#include "app/state/SizeEditorModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

// Memory is counted in binary units and captions print 1024 MB as 1 GB, so 16 of these read as 16
// GB and allow 16 * 1024 * 3 / 4 = 12288 MB.
constexpr std::uint64_t kEditorGiB = 1024ULL * 1024 * 1024;
const std::string kValid16GiB4GB =
    "Growing up to 4 GB of 16 GB system memory.\nRAM usage expands dynamically as you add files to the Tolvane.";
const std::string kPlainMinimum = "Must be at least 16 MB";

// One case of the editor: a starting state, what the user does, and what the editor shows then.
struct EditorCase {
  std::string name;
  VolumeSize size;
  std::uint64_t memory = 16 * kEditorGiB;
  // In megabytes whatever the unit of the size; without it the plain minimum of 16 MB holds.
  std::optional<std::int64_t> floor;
  std::function<void(SizeEditorModel&)> act;  // none: the editor as it starts
  VolumeSize expectedSize;
  std::string expectedText;
  SizeValidation expectedValidation;
  // None leaves the caption unchecked; it does not mean that an empty caption is expected.
  std::optional<std::string> expectedStatus;
};

// Rows fill the fields by position, so a field added in the middle of EditorCase shifts them. A
// floor of 16 keeps the plain message, while 150 names the folder content. A floor of 20000
// exceeds the maximum of 12288, and that verdict wins over the below-minimum one that 4 GB = 4096
// MB would also earn.
std::vector<EditorCase> editorCases() {
  return {
      {"4 GB on 16 GiB is valid", {4, SizeUnit::GB}, 16 * kEditorGiB, {}, {}, {4, SizeUnit::GB}, "4",
       SizeValidation::valid, kValid16GiB4GB},
      {"13 GB is above the maximum", {13, SizeUnit::GB}, 16 * kEditorGiB, {}, {}, {13, SizeUnit::GB}, "13",
       SizeValidation::aboveMaximum, "Cannot exceed 75% of system RAM (12 GB)"},
      {"12 GB is the maximum and valid", {12, SizeUnit::GB}, 16 * kEditorGiB, {}, {}, {12, SizeUnit::GB}, "12",
       SizeValidation::valid, {}},
      {"emptied text stores 0", {512, SizeUnit::MB}, 16 * kEditorGiB, {},
       [](SizeEditorModel& m) { m.textEdited(""); }, {0, SizeUnit::MB}, "", SizeValidation::belowMinimum,
       kPlainMinimum},
      {"letters store 0 and stay", {512, SizeUnit::MB}, 16 * kEditorGiB, {},
       [](SizeEditorModel& m) { m.textEdited("abc"); }, {0, SizeUnit::MB}, "abc", SizeValidation::belowMinimum,
       kPlainMinimum},
      {"leading zeros are kept as typed", {512, SizeUnit::MB}, 16 * kEditorGiB, {},
       [](SizeEditorModel& m) { m.textEdited("0064"); }, {64, SizeUnit::MB}, "0064", SizeValidation::valid, {}},
      {"a plus sign parses and stays", {512, SizeUnit::MB}, 16 * kEditorGiB, {},
       [](SizeEditorModel& m) { m.textEdited("+64"); }, {64, SizeUnit::MB}, "+64", SizeValidation::valid, {}},
      {"a step after 0064 rewrites the text", {512, SizeUnit::MB}, 16 * kEditorGiB, {},
       [](SizeEditorModel& m) {
         // The step starts from the parsed number, 64 + 64 = 128, and writes the result out
         // plainly, so the typed zeros go.
         m.textEdited("0064");
         m.step(+1);
       },
       {128, SizeUnit::MB}, "128", SizeValidation::valid, {}},
      {"10 MB steps from the clamped 16 to 80", {10, SizeUnit::MB}, 16 * kEditorGiB, {},
       [](SizeEditorModel& m) { m.step(+1); }, {80, SizeUnit::MB}, "80", SizeValidation::valid, {}},
      {"the stepper stops at the maximum", {12250, SizeUnit::MB}, 16 * kEditorGiB, {},
       [](SizeEditorModel& m) { m.step(+1); }, {12288, SizeUnit::MB}, "12288", SizeValidation::valid, {}},
      {"below the content floor", {100, SizeUnit::MB}, 16 * kEditorGiB, 150, {}, {100, SizeUnit::MB}, "100",
       SizeValidation::belowMinimum, "Must be at least 150 MB to fit folder content"},
      {"a floor of 16 gives the plain text", {10, SizeUnit::MB}, 16 * kEditorGiB, 16, {}, {10, SizeUnit::MB}, "10",
       SizeValidation::belowMinimum, kPlainMinimum},
      {"a floor above the maximum: folder too large", {4, SizeUnit::GB}, 16 * kEditorGiB, 20000, {}, {4, SizeUnit::GB},
       "4", SizeValidation::folderTooLarge, "This folder is too large to fit in a Tolvane (max 12 GB on this computer)"},
      {"no memory figure: the maximum is 16 MB", {16, SizeUnit::MB}, 0, {}, {}, {16, SizeUnit::MB}, "16",
       SizeValidation::valid, "Growing up to 16 MB of 0 MB system memory.\n"
                              "RAM usage expands dynamically as you add files to the Tolvane."},
      {"1500 MB switched to GB", {1500, SizeUnit::MB}, 16 * kEditorGiB, {},
       [](SizeEditorModel& m) { m.setUnit(SizeUnit::GB); }, {2, SizeUnit::GB}, "2", SizeValidation::valid, {}},
      {"and back to MB", {1500, SizeUnit::MB}, 16 * kEditorGiB, {},
       [](SizeEditorModel& m) {
         // 1500 / 1024 is about 1.46 and is rounded up to 2, so the volume does not shrink. The
         // way back gives 2 * 1024 = 2048, not the 1500 it started from.
         m.setUnit(SizeUnit::GB);
         m.setUnit(SizeUnit::MB);
       },
       {2048, SizeUnit::MB}, "2048", SizeValidation::valid, {}},
      {"10 MB to GB gives at least 1", {10, SizeUnit::MB}, 16 * kEditorGiB, {},
       [](SizeEditorModel& m) { m.setUnit(SizeUnit::GB); }, {1, SizeUnit::GB}, "1", SizeValidation::valid, {}},
      {"a GB stepper under 1 GiB of maximum stores 1", {1, SizeUnit::GB}, 512ULL * 1024 * 1024, {},
       [](SizeEditorModel& m) { m.step(+1); }, {1, SizeUnit::GB}, "1", SizeValidation::aboveMaximum,
       "Cannot exceed 75% of system RAM (384 MB)"},
      {"2^60 GB does not overflow and is above the maximum", {512, SizeUnit::MB}, 16 * kEditorGiB, {},
       [](SizeEditorModel& m) {
         // The unit goes first, since a switch after typing would convert the number. 2^60 GB is
         // 2^70 MB, which would wrap to 0 in 64 bits and be reported as below the minimum instead
         // of above the maximum.
         m.setUnit(SizeUnit::GB);
         m.textEdited("1152921504606846976");
       },
       {1152921504606846976, SizeUnit::GB}, "1152921504606846976", SizeValidation::aboveMaximum,
       "Cannot exceed 75% of system RAM (12 GB)"},
      {"2^60 GB switched to MB is the largest size", {1152921504606846976, SizeUnit::GB}, 16 * kEditorGiB, {},
       [](SizeEditorModel& m) { m.setUnit(SizeUnit::MB); }, {std::numeric_limits<std::int64_t>::max(), SizeUnit::MB},
       "9223372036854775807", SizeValidation::aboveMaximum, {}},
      {"a hugely negative GB value is below the minimum", {1, SizeUnit::GB}, 16 * kEditorGiB, {},
       [](SizeEditorModel& m) { m.textEdited("-9223372036854775808"); },
       {std::numeric_limits<std::int64_t>::min(), SizeUnit::GB}, "-9223372036854775808",
       SizeValidation::belowMinimum, kPlainMinimum},
  };
}

TEST(SizeEditorModelTest, CasesOfTheEditor) {
  for (const EditorCase& c : editorCases()) {
    // The loop fails at the same source line for each row, so the name tells which one it was.
    SCOPED_TRACE(c.name);
    SizeEditorModel model(c.size, c.memory, "en_US", c.floor);
    // Calling an empty std::function throws, so rows that only look at the starting state skip
    // this.
    if (c.act) c.act(model);
    EXPECT_EQ(model.size(), c.expectedSize);
    EXPECT_EQ(model.text(), c.expectedText);
    EXPECT_EQ(model.validation(), c.expectedValidation);
    // Both flags and the caption colour are derived from the one expected verdict, so a row cannot
    // ask for a combination in which they disagree.
    EXPECT_EQ(model.isValid(), c.expectedValidation == SizeValidation::valid);
    EXPECT_EQ(model.showsError(), c.expectedValidation != SizeValidation::valid);
    EXPECT_EQ(model.statusRole(), c.expectedValidation == SizeValidation::valid
                                      ? SizeEditorModel::CaptionRole::secondary
                                      : SizeEditorModel::CaptionRole::red);
    if (c.expectedStatus) {
      EXPECT_EQ(model.statusText(), *c.expectedStatus);
    }
  }
}

// The stepper works on a clamped value: a stored 10 MB reads as 16, the low end of its range.
TEST(SizeEditorModelTest, StepperShowsTheClampedValueAndTheRangeOfTheUnit) {
  SizeEditorModel model({10, SizeUnit::MB}, 16 * kEditorGiB, "en_US");
  EXPECT_EQ(model.stepperValue(), 16);
  EXPECT_EQ(model.stepperMinimum(), 16);
  EXPECT_EQ(model.stepperMaximum(), 12288);
  EXPECT_EQ(model.stepperStep(), 64);
  // In GB the upper end is 12288 / 1024 = 12. The lower end is 1, not 0, although 16 MB is far
  // less than a gigabyte.
  model.setUnit(SizeUnit::GB);
  EXPECT_EQ(model.stepperMinimum(), 1);
  EXPECT_EQ(model.stepperMaximum(), 12);
  EXPECT_EQ(model.stepperStep(), 1);

  // No memory figure, or too little for 17 MB: the maximum is the minimum.
  EXPECT_EQ(SizeEditorModel({16, SizeUnit::MB}, 0, "en_US").maximumMB(), 16);
  // This is 23767721 bytes. Three quarters of it falls just short of 17 * 1048576 = 17825792, and
  // the maximum is rounded down to whole megabytes.
  EXPECT_EQ(SizeEditorModel({16, SizeUnit::MB}, 17 * 1048576 * 4 / 3 - 1, "en_US").maximumMB(), 16);
  EXPECT_EQ(SizeEditorModel({16, SizeUnit::MB}, 8 * kEditorGiB, "en_US").maximumMB(), 6144);

  // 384 MB holds no whole gigabyte, yet the upper end stays at 1 so that it does not fall under
  // the lower one. The 7 is then clamped to 1, even though 1 GB is itself above the maximum.
  SizeEditorModel small({1, SizeUnit::GB}, 512ULL * 1024 * 1024, "en_US");
  EXPECT_EQ(small.maximumMB(), 384);
  EXPECT_EQ(small.stepperMinimum(), 1);
  EXPECT_EQ(small.stepperMaximum(), 1);
  small.setStepperValue(7);
  EXPECT_EQ(small.size(), (VolumeSize{1, SizeUnit::GB}));
}

// The whole text has to match, so a space, a point or a second sign gives 0 and no leading part is
// used. A number one past the 64-bit range also gives 0 and is not cut to the nearest limit.
TEST(SizeEditorModelTest, ParsesAnOptionalSignThenDigitsWithin64Bits) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"", 0},     {"abc", 0},  {"0064", 64}, {"+64", 64}, {"-5", -5},   {"+", 0},     {"-", 0},
      {" 64", 0},  {"64 ", 0},  {"6.4", 0},   {"1e3", 0},  {"++1", 0},   {"0x10", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", 0},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parseSizeText(text), value) << '"' << text << '"';
}

TEST(SizeEditorModelTest, AUnitSwitchWritesTheSizeOnce) {
  SizeEditorModel model({1500, SizeUnit::MB}, 16 * kEditorGiB, "en_US");
  std::vector<VolumeSize> seen;
  // Observing does not replay the current size, so the list starts empty. A switch changes number
  // and unit together; writing them one after the other would let an observer see 1500 GB or 2 MB
  // in between.
  const auto connection = model.observeSize([&](const VolumeSize& size) { seen.push_back(size); });
  model.setUnit(SizeUnit::GB);
  model.setUnit(SizeUnit::GB);  // the same unit: nothing happens
  EXPECT_EQ(seen, (std::vector<VolumeSize>{{2, SizeUnit::GB}}));
}

TEST(SizeEditorModelTest, ValidityIsPublishedOnlyWhenItFlips) {
  SizeEditorModel model({4, SizeUnit::GB}, 16 * kEditorGiB, "en_US");
  std::vector<bool> seen;
  const auto connection = model.observeValidity([&](bool valid) { seen.push_back(valid); });
  // 5 GB is as valid as the starting 4 GB, so nothing is published. 13 GB passes the maximum of 12
  // and gives false; 14 GB is still invalid and adds nothing.
  model.textEdited("5");
  model.textEdited("13");
  model.textEdited("14");
  // Three quarters of 32 GiB is 24576 MB, so 14 GB = 14336 MB turns valid. The floor of 20000 then
  // lies between the two, which makes the size too small but the folder not too large.
  model.setPhysicalMemoryBytes(32 * kEditorGiB);  // the maximum grows past 14 GB
  model.setFloorMB(20000);                  // content needs more than 14 GB
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));
}

TEST(SizeEditorModelTest, ASizeFromOutsideRewritesTheTextOnlyWhenItStandsForAnotherNumber) {
  SizeEditorModel model({64, SizeUnit::MB}, 16 * kEditorGiB, "en_US");
  // "+064" parses to 64, so setting 64 leaves the typed form alone. Zero differs from it and is
  // shown as an empty field, not as "0".
  model.textEdited("+064");
  model.setSize({64, SizeUnit::MB});
  EXPECT_EQ(model.text(), "+064");
  model.setSize({0, SizeUnit::MB});
  EXPECT_EQ(model.text(), "");
  model.setSize({3, SizeUnit::GB});
  EXPECT_EQ(model.text(), "3");
}

TEST(SizeEditorModelTest, ContentLineInDecimalUnits) {
  // Content is counted in decimal units, 1500000000 bytes being 1.5 GB, unlike the sizes in MB,
  // which use 1024. The line appears even though 2048 MB is under the floor of 2146.
  SizeEditorModel model({2048, SizeUnit::MB}, 16 * kEditorGiB, "en_US", 2146, 1'500'000'000);
  EXPECT_EQ(model.contentText(),
            "This folder has 1.5 GB of content. It will be preserved inside the new Tolvane.");
  model.setContentBytes(0);
  EXPECT_EQ(model.contentText(), std::nullopt);
  model.setContentBytes(std::nullopt);
  EXPECT_EQ(model.contentText(), std::nullopt);
}

// Whether a fraction is shown depends on the megabytes before rounding: 2048 is a whole multiple
// of 1024 and gives "2 GB", while 2047 / 1024 rounds to "2.0 GB". There is no unit above GB and no
// grouping of digits, as the German 1024 GB shows.
TEST(SizeEditorModelTest, FormatMegabytesFollowsTheLocaleOnlyInTheFraction) {
  const std::vector<std::tuple<std::int64_t, std::string, std::string>> cases = {
      {512, "en_US", "512 MB"},   {1023, "en_US", "1023 MB"}, {1024, "en_US", "1 GB"},
      {1536, "en_US", "1.5 GB"},  {1600, "en_US", "1.6 GB"},  {2047, "en_US", "2.0 GB"},
      {2048, "en_US", "2 GB"},    {12288, "en_US", "12 GB"},  {0, "en_US", "0 MB"},
      {-5, "en_US", "-5 MB"},     {1536, "de_DE", "1,5 GB"},  {2047, "de_DE", "2,0 GB"},
      {1024 * 1024, "de_DE", "1024 GB"},
  };
  for (const auto& [megabytes, locale, text] : cases) {
    EXPECT_EQ(formatMegabytes(megabytes, locale), text) << megabytes << ' ' << locale;
  }
}

TEST(SizeEditorModelTest, GermanCaptionsUseTheGermanFraction) {
  // Three quarters of 2 GiB is 1536 MB, or 1.5 GB, so 2 GB is too much and the caption has to
  // print a fraction. The words stay English.
  SizeEditorModel model({2, SizeUnit::GB}, 2 * kEditorGiB, "de_DE");
  EXPECT_EQ(model.statusText(), "Cannot exceed 75% of system RAM (1,5 GB)");
}

}  // namespace
}  // namespace tolvane::app
