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
      {"512MB", 512, SizeUnit::MB}, {" 2g ", 2, SizeUnit::GB},     {"1 024 mb", 1024, SizeUnit::MB},
      {"1G", 1, SizeUnit::GB},      {"16m", 16, SizeUnit::MB},     {"\t3 Gb\n", 3, SizeUnit::GB},
      {"007MB", 7, SizeUnit::MB},   {"2\u00A0GB", 2, SizeUnit::GB},  // no-break space is white space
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
  const std::vector<Bad> cases{
      {"512", Case::malformed, "cannot parse size '512' (expected forms: 512MB, 1GB, 2G)"},
      {"1.5GB", Case::malformed, "cannot parse size '1.5GB' (expected forms: 512MB, 1GB, 2G)"},
      {"MB512", Case::malformed, "cannot parse size 'MB512' (expected forms: 512MB, 1GB, 2G)"},
      {" 0.5GB", Case::malformed, "cannot parse size ' 0.5GB' (expected forms: 512MB, 1GB, 2G)"},
      {"GB", Case::malformed, "cannot parse size 'GB' (expected forms: 512MB, 1GB, 2G)"},
      {"0MB", Case::nonPositive, "size must be positive"},
      {"99999999999999999999MB", Case::nonPositive, "size must be positive"},
      // A digit outside 0-9 is still a digit, but does not parse.
      {"\u0663MB", Case::nonPositive, "size must be positive"},
      {"512KB", Case::unknownUnit, "unknown unit 'KB' (use MB or GB)"},
      {"512kb", Case::unknownUnit, "unknown unit 'kb' (use MB or GB)"},
      {"-5MB", Case::malformed, "cannot parse size '-5MB' (expected forms: 512MB, 1GB, 2G)"},
      {"5-MB", Case::unknownUnit, "unknown unit '-MB' (use MB or GB)"},
      {"   ", Case::empty, "size is empty"},
      {"", Case::empty, "size is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      (void)SizeParser::parse(c.input);
      ADD_FAILURE() << "parsed";
    } catch (const SizeParser::ParseError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_STREQ(error.what(), c.text);
    }
  }
}

}  // namespace
}  // namespace tolvane::cli
