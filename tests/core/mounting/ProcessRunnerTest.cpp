/*
 * Checks the small helpers around running external commands: validating, repairing and trimming
 * UTF-8 text, naming output streams, wording a read failure and finding the app bundle that
 * encloses an executable. Each is a plain function or value tested on fixed input; no command is
 * started.
 */
#include "platform/ProcessExecutablePath.h"
#include "platform/ProcessRunner.h"
#include "core/mounting/ProcessRunnerError.h"
#include "util/Utf8.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(Utf8, StrictValidationRejectsEveryMalformedForm) {
  // The last entry is the replacement character itself, which is valid input and must not be taken
  // for a sign of damage.
  for (const std::string_view valid : {"", "plain", "caf\xC3\xA9", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD"}) {
    EXPECT_TRUE(isValidUtf8(valid)) << valid;
  }
  // In order: a byte that never occurs, a cut-off sequence, two overlong forms, a surrogate, a
  // value above U+10FFFF, a lone continuation byte, and a lead byte followed by a plain letter.
  for (const std::string_view invalid : {"\xFF", "a\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                                         "\xF4\x90\x80\x80", "\x80", "\xC3z"}) {
    EXPECT_FALSE(isValidUtf8(invalid)) << invalid;
  }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPart) {
  EXPECT_EQ(decodeUtf8Lossy("bad\xFFname"), "bad\xEF\xBF\xBDname");
  // A truncated three-byte sequence is one replacement; the following byte is kept.
  EXPECT_EQ(decodeUtf8Lossy("a\xE2\x82z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(decodeUtf8Lossy("\xC3\xA9\xC3"), "\xC3\xA9\xEF\xBF\xBD");
  // After ED the byte A0 is not allowed, so ED stands alone and each of the three bytes gets its
  // own replacement. E2 82 above is a proper beginning and gets only one.
  EXPECT_EQ(decodeUtf8Lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAndLineBreaksAtBothEnds) {
  EXPECT_EQ(trimmingWhitespaceAndNewlines("  hi there\n\n"), "hi there");
  // Beyond ASCII, the no-break space in front and the line separator U+2028 at the end are removed
  // as well.
  EXPECT_EQ(trimmingWhitespaceAndNewlines("\t\r\n\xC2\xA0x\xE2\x80\xA8"), "x");
  EXPECT_EQ(trimmingWhitespaceAndNewlines(" \n "), "");
  EXPECT_EQ(trimmingWhitespaceAndNewlines("\xC3\xA9 \xC3\xA9"), "\xC3\xA9 \xC3\xA9");
}

TEST(ProcessOutputStream, RawValuesRoundTripAndOthersGiveNone) {
  // The enumerators end in an underscore because stdout and stderr are macros in the C library.
  EXPECT_EQ(rawValue(ProcessOutputStream::stdout_), "stdout");
  EXPECT_EQ(rawValue(ProcessOutputStream::stderr_), "stderr");
  EXPECT_EQ(processOutputStreamFromRawValue("stderr"), ProcessOutputStream::stderr_);
  EXPECT_EQ(processOutputStreamFromRawValue("STDOUT"), std::nullopt);
}

TEST(ProcessRunnerError, TextNamesTheStreamAndTheUnderlyingFailure) {
  const ProcessRunnerError error(ProcessOutputStream::stderr_, std::make_error_code(std::errc::io_error),
                                 "Input/output error");
  EXPECT_EQ(error.errorDescription(), "Could not read the command's stderr: Input/output error");
  EXPECT_STREQ(error.what(), "Could not read the command's stderr: Input/output error");
  EXPECT_EQ(error.caseName(), "outputReadFailed");
  EXPECT_EQ(error.typeName(), "ProcessRunnerError");
}

TEST(AppBundlePath, FindsTheOutermostBundleComponent) {
  struct Case {
    std::string_view path;
    std::optional<std::string> expected;
  };
  // The search runs from the left and stops at the first component ending in ".app", so a helper
  // inside Outer.app gives Outer.app. The ending is case-sensitive, ".app" alone is enough, and
  // doubled slashes are collapsed in the result.
  for (const auto& c : std::vector<Case>{
           {.path = "/Applications/Editor.app/Contents/MacOS/Editor", .expected = "/Applications/Editor.app"},
           {.path = "/Applications/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner",
           .expected = "/Applications/Outer.app"},
           {.path = "/usr/bin/lsof", .expected = std::nullopt},
           {.path = "/opt/.app/bin/tool", .expected = "/opt/.app"},
           {.path = "/opt/Editor.APP/bin", .expected = std::nullopt},
           {.path = "relative/Tool.app/x", .expected = "relative/Tool.app"},
           {.path = "//double//Tool.app//x", .expected = "/double/Tool.app"},
       }) {
    EXPECT_EQ(AppBundlePath::enclosing(c.path), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace tolvane
