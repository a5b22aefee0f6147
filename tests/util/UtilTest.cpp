/*
 * Pins the exact text forms and refusals of the helpers for UUIDs, Base64, ISO 8601 times,
 * percent-encoding, case-insensitive comparison and typed JSON reads. The tests share no state, so
 * their order doesn't matter. The text parsers report bad input through a result that tests false,
 * while the JSON readers throw JsonShapeError. Loops over bad inputs print the text at hand, so a
 * failure names its case.
 */
#include "util/Base64.h"
#include "util/CaseFold.h"
#include "util/DateTime.h"
#include "util/PercentEncoding.h"
#include "util/StrictJson.h"
#include "util/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace tolvane {
namespace {

using namespace std::chrono;

TEST(Uuid, ParsesEitherCaseAndPrintsUpperCase) {
  const auto lower = Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  const auto upper = Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
  ASSERT_TRUE(lower && upper);
  EXPECT_EQ(*lower, *upper);
  EXPECT_EQ(lower->string(), "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
}

TEST(Uuid, RejectsMalformedTexts) {
  // Besides wrong lengths, this covers a text of the right 36 characters with a hyphen moved to
  // the end, a non-hex G, and braces.
  for (const char* text : {"", "3F2504E0-4F89-41D3-9A0C-0305E82C330", "3F2504E0-4F89-41D3-9A0C-0305E82C33011",
                           "3F2504E04F89-41D3-9A0C-0305E82C3301-", "3F2504E0-4F89-41D3-9A0C-0305E82C33G1",
                           "{3F2504E0-4F89-41D3-9A0C-0305E82C3301}"}) {
    EXPECT_FALSE(Uuid::parse(text)) << text;
  }
}

TEST(Uuid, RandomIsVersionFourAndDistinct) {
  std::set<Uuid> seen;
  for (int i = 0; i < 100; ++i) {
    const Uuid id = Uuid::random();
    // Index 14 opens the third group (8 + 1 + 4 + 1) and holds the version; index 19 opens the
    // fourth, where the variant bits 10 leave only 8, 9, A or B.
    EXPECT_EQ(id.string()[14], '4');
    EXPECT_NE(std::string("89AB").find(id.string()[19]), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Base64, RoundTripsEveryLengthRemainder) {
  // Lengths 0 to 4 cover each remainder modulo 3, hence each padding form. The binary sample needs
  // its explicit length, or the string would end at the leading NUL.
  for (const std::string& bytes : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                                  std::string("\0\xff\x10", 3), std::string("foob")}) {
    const auto decoded = base64Decode(base64Encode(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
  }
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
}

TEST(Base64, StrictDecodingRejects) {
  // Zm9= has the right shape but is refused for its spare bits: 9 stands for 61 (111101), whose
  // low two bits belong to no byte and must be zero, as in Zm8=.
  for (const char* text : {"Zm8", "Zm8=Zm8=", "Z===", "Zm9v YmFy", "Zm9=", "Zg=a", "Zm8!", "=Zm8"}) {
    EXPECT_FALSE(base64Decode(text)) << text;
  }
}

TEST(DateTime, FractionalFormRoundTrips) {
  const Timestamp time = sys_days{2025y / 3 / 1} + 17h + 4min + 5s + 250ms;
  EXPECT_EQ(iso8601String(time), "2025-03-01T17:04:05.250Z");
  EXPECT_EQ(parseIso8601("2025-03-01T17:04:05.250Z"), time);
  // The fraction .25 means 250 ms, not 25, and the +01:00 offset is subtracted, giving
  // 17:04:05.250Z.
  EXPECT_EQ(parseIso8601("2025-03-01T18:04:05.25+01:00"), time);
}

TEST(DateTime, EachFormRefusesTheOther) {
  EXPECT_FALSE(parseIso8601("2025-03-14T09:26:53Z"));
  EXPECT_FALSE(parseIso8601WholeSeconds("2025-03-14T09:26:53.589Z"));
  const Seconds whole = sys_days{2025y / 3 / 14} + 9h + 26min + 53s;
  EXPECT_EQ(parseIso8601WholeSeconds("2025-03-14T09:26:53Z"), whole);
  EXPECT_EQ(iso8601WholeSeconds(whole), "2025-03-14T09:26:53Z");
}

TEST(DateTime, MalformedTextsGiveNone) {
  for (const char* text : {"", "2025-02-30T00:00:00.000Z", "2025-03-14 09:26:53.589Z", "2025-03-14T09:26:53.Z",
                           "2025-03-14T09:26:53.589", "2025-03-14T24:00:00.000Z", "2025-03-14T09:26:53.589Zx"}) {
    EXPECT_FALSE(parseIso8601(text)) << text;
  }
}

TEST(PercentEncoding, EncodesOutsideTheAllowedSet) {
  // Escaping works on UTF-8 bytes, so é becomes two escapes.
  EXPECT_EQ(percentEncode("a b/é", kUnreservedCharacters), "a%20b%2F%C3%A9");
  EXPECT_EQ(percentEncode("host:80", kUrlHostAllowedCharacters), "host:80");
}

TEST(CaseFold, FoldsUnicodeNotOnlyAscii) {
  EXPECT_TRUE(equalsIgnoringCase("Work", "WORK"));
  EXPECT_TRUE(equalsIgnoringCase("Émile", "éMILE"));
  // ß folds to ss, so texts of different lengths can be equal.
  EXPECT_TRUE(equalsIgnoringCase("STRASSE", "straße"));
  EXPECT_FALSE(equalsIgnoringCase("Work", "Works"));
}

TEST(StrictJson, ChecksTypesBeforeConverting) {
  const auto doc = nlohmann::json::parse(R"({"n": 15.7, "w": 16.0, "i": 3, "s": "x", "b": true, "z": null})");
  EXPECT_THROW((void)json::required<std::int64_t>(doc, "n"), JsonShapeError);
  // 16.0 is a float in JSON but loses nothing as an integer, unlike 15.7 above.
  EXPECT_EQ(json::required<std::int64_t>(doc, "w"), 16);
  EXPECT_EQ(json::required<std::int64_t>(doc, "i"), 3);
  EXPECT_THROW((void)json::required<std::string>(doc, "i"), JsonShapeError);
  EXPECT_THROW((void)json::required<bool>(doc, "s"), JsonShapeError);
  EXPECT_EQ(json::optional<std::string>(doc, "z"), std::nullopt);
  EXPECT_EQ(json::optional<std::string>(doc, "missing"), std::nullopt);
  EXPECT_THROW((void)json::required<std::string>(doc, "missing"), JsonShapeError);
}

TEST(StrictJson, WholeNumbersOutsideTheIntegerRangeAreRefusedBeforeAnyConversion) {
  // Converting a double outside the 64-bit range is undefined: these must be refused, not cut.
  for (const char* text : {"1e30", "-1e30", "1.7976931348623157e308", "-1.7976931348623157e308",
                           "9223372036854775808.0", "9.3e18", "-9223372036854777856.0", "9223372036854775808"}) {
    // The last text has no fraction, so the JSON parser stores it as an unsigned integer rather
    // than a double; 2^63 must be refused in both representations.
    SCOPED_TRACE(text);
    const auto doc = nlohmann::json::parse(std::string(R"({"n": )") + text + "}");
    try {
      (void)json::required<std::int64_t>(doc, "n");
      ADD_FAILURE() << "accepted";
    } catch (const JsonShapeError& error) {
      EXPECT_STREQ(error.what(), "n is out of range");
    }
  }
  // The largest whole floats inside the range still read, -2^63 exactly included.
  const auto edges = nlohmann::json::parse(R"({"low": -9223372036854775808.0, "high": 9223372036854774784.0})");
  EXPECT_EQ(json::required<std::int64_t>(edges, "low"), INT64_MIN);
  // Doubles just below 2^63 are 1024 apart, so this is 2^63 - 1024.
  EXPECT_EQ(json::required<std::int64_t>(edges, "high"), 9223372036854774784LL);
}

}  // namespace
}  // namespace tolvane
