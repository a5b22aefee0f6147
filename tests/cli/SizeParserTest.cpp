/*
 * Runs SizeParser::parse over two tables, one of texts it accepts and one of texts it refuses. An
 * accepted text gives a number and a unit that are not converted: 1 024 mb stays 1024 MB and does
 * not become 1 GB. A refusal is a ParseError that carries a kind to branch on and the exact text
 * for the user.
 */
#include "cli/SizeParser.h"

#include <gtest/gtest.h>

namespace tolvane::cli {
namespace {

using Case = SizeParser::ParseError::Case;

struct Good {
  const char* input;
  std::int64_t value;
  SizeUnit unit;
};

TEST(SizeParser, AcceptedForms) {
  const std::vector<Good> cases{
      {.input = "512MB", .value = 512, .unit = SizeUnit::MB},
      {.input = " 2g ", .value = 2, .unit = SizeUnit::GB},
      {.input = "1 024 mb", .value = 1024, .unit = SizeUnit::MB},
      {.input = "1G", .value = 1, .unit = SizeUnit::GB},
      {.input = "16m", .value = 16, .unit = SizeUnit::MB},
      {.input = "\t3 Gb\n", .value = 3, .unit = SizeUnit::GB},
      {.input = "007MB", .value = 7, .unit = SizeUnit::MB},
      {.input = "2\u00A0GB", .value = 2, .unit = SizeUnit::GB},  // no-break space is white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const VolumeSize size = SizeParser::parse(c.input);
    EXPECT_EQ(size.value, c.value);
    EXPECT_EQ(size.unit, c.unit);
  }
}

struct Bad {
  const char* input;
  Case kind;
  const char* text;
};

TEST(SizeParser, RefusedForms) {
  // -5MB does not start with a digit and is malformed, while 5-MB yields 5 and the unknown unit
  // -MB. Twenty nines exceed the signed 64-bit limit of 9223372036854775807 and are reported as
  // not positive. Malformed messages quote the input untrimmed, as ' 0.5GB' shows.
  const std::vector<Bad> cases{
      {.input = "512", .kind = Case::malformed, .text = "cannot parse size '512' (expected forms: 512MB, 1GB, 2G)"},
      {.input = "1.5GB", .kind = Case::malformed, .text = "cannot parse size '1.5GB' (expected forms: 512MB, 1GB, 2G)"},
      {.input = "MB512", .kind = Case::malformed, .text = "cannot parse size 'MB512' (expected forms: 512MB, 1GB, 2G)"},
      {.input = " 0.5GB",
       .kind = Case::malformed,
       .text = "cannot parse size ' 0.5GB' (expected forms: 512MB, 1GB, 2G)"},
      {.input = "GB", .kind = Case::malformed, .text = "cannot parse size 'GB' (expected forms: 512MB, 1GB, 2G)"},
      {.input = "0MB", .kind = Case::nonPositive, .text = "size must be positive"},
      {.input = "99999999999999999999MB", .kind = Case::nonPositive, .text = "size must be positive"},
      // A digit outside 0-9 is still a digit, but does not parse.
      {.input = "\u0663MB", .kind = Case::nonPositive, .text = "size must be positive"},
      {.input = "512KB", .kind = Case::unknownUnit, .text = "unknown unit 'KB' (use MB or GB)"},
      {.input = "512kb", .kind = Case::unknownUnit, .text = "unknown unit 'kb' (use MB or GB)"},
      {.input = "-5MB", .kind = Case::malformed, .text = "cannot parse size '-5MB' (expected forms: 512MB, 1GB, 2G)"},
      {.input = "5-MB", .kind = Case::unknownUnit, .text = "unknown unit '-MB' (use MB or GB)"},
      {.input = "   ", .kind = Case::empty, .text = "size is empty"},
      {.input = "", .kind = Case::empty, .text = "size is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      (void)SizeParser::parse(c.input);
      // Without this line a form that parsed after all would pass unnoticed.
      ADD_FAILURE() << "parsed";
    } catch (const SizeParser::ParseError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
      EXPECT_STREQ(error.what(), c.text);
    }
  }
}

}  // namespace
}  // namespace tolvane::cli
