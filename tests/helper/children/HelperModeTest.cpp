/*
 * Checks how a map of environment variables is parsed into the mode the helper runs in, and how a
 * save request is written back into such a map for its job. The cases start from a valid block of
 * user variables, lay mode-specific ones over it, and compare the parsed result as a whole value.
 * Writing and parsing are tied together by round trips: what `childEnvironment` produces must
 * parse to an equal request, so a variable changed on one side alone fails here.
 */
#include "helper/HelperMode.h"

#include <gtest/gtest.h>

namespace tolvane::helper {
namespace {

const char* kId = "0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B";

// Only the uid varies, so that the identifier cases below can feed in malformed text while the
// other three variables stay valid.
Environment userVariables(std::string uid = "501") {
  return {{"TOLVANE_HELPER_USER", "someone"},
          {"TOLVANE_HELPER_UID", std::move(uid)},
          {"TOLVANE_HELPER_GID", "20"},
          {"TOLVANE_HELPER_HOME", "/home/someone"}};
}

// `base` is taken by value, so the caller's map stays as it was; a key present in both takes its
// value from `more`.
Environment with(Environment base, const Environment& more) {
  for (const auto& [k, v] : more) base[k] = v;
  return base;
}

TEST(HelperMode, ModeTable) {
  const Environment save = with(userVariables(), {{"TOLVANE_HELPER_MODE", "external-unmount-save"},
                                                  {"TOLVANE_HELPER_VOLUME_ID", kId},
                                                  {"TOLVANE_HELPER_RCLONE", "/usr/bin/rclone"}});
  const ConsoleUser someone{"someone", 501, 20, "/home/someone"};
  // A missing mode and a wrongly cased one both end in the daemon mode: the match is
  // case-sensitive, and this unknown text is not an error.
  EXPECT_EQ(helperModeFromEnvironment({}), HelperMode(DaemonMode{}));
  EXPECT_EQ(helperModeFromEnvironment({{"TOLVANE_HELPER_MODE", "daemon"}}), HelperMode(DaemonMode{}));
  EXPECT_EQ(helperModeFromEnvironment({{"TOLVANE_HELPER_MODE", "External-Unmount-Save"}}), HelperMode(DaemonMode{}));
  EXPECT_EQ(helperModeFromEnvironment(save),
            HelperMode(ExternalUnmountSaveRequest{someone, *Uuid::parse(kId), "/usr/bin/rclone"}));
  EXPECT_EQ(helperModeFromEnvironment(with(userVariables(), {{"TOLVANE_HELPER_MODE", "external-unmount-read"}})),
            HelperMode(ExternalUnmountReadRequest{someone}));

  // Each copy breaks exactly one thing, so a failure points to one check. A recognised save mode
  // with bad details must give the invalid request, not fall back to the daemon.
  auto badId = save;
  badId["TOLVANE_HELPER_VOLUME_ID"] = "not-a-uuid";
  auto noRclone = save;
  noRclone.erase("TOLVANE_HELPER_RCLONE");
  auto noHome = save;
  noHome.erase("TOLVANE_HELPER_HOME");
  for (const auto& invalid : {badId, noRclone, noHome}) {
    EXPECT_EQ(helperModeFromEnvironment(invalid), HelperMode(InvalidSaveRequest{}));
  }
  // Reading needs the user variables too; without them the result is the read mode's own invalid
  // value, distinct from the save one.
  EXPECT_EQ(helperModeFromEnvironment({{"TOLVANE_HELPER_MODE", "external-unmount-read"}}),
            HelperMode(InvalidReadRequest{}));
}

TEST(HelperMode, ASaveJobMayNameOnlyTheOneSourceDescriptor) {
  const Environment save = with(userVariables(), {{"TOLVANE_HELPER_MODE", "external-unmount-save"},
                                                  {"TOLVANE_HELPER_VOLUME_ID", kId},
                                                  {"TOLVANE_HELPER_RCLONE", "/usr/bin/rclone"}});
  ExternalUnmountSaveRequest expected{{"someone", 501, 20, "/home/someone"}, *Uuid::parse(kId), "/usr/bin/rclone"};
  expected.sourceDescriptor = 3;
  EXPECT_EQ(helperModeFromEnvironment(with(save, {{"TOLVANE_HELPER_SOURCE_FD", "3"}})), HelperMode(expected));
  // "03" and "3 " would pass a lenient number parser, so the text itself has to match. The empty
  // string shows that a variable which is set but blank is refused, while an absent one is fine.
  for (const auto* value : {"4", "0", "", "03", "3 ", "-1", "x"}) {
    EXPECT_EQ(helperModeFromEnvironment(with(save, {{"TOLVANE_HELPER_SOURCE_FD", value}})),
              HelperMode(InvalidSaveRequest{}))
        << '"' << value << '"';
  }
  // Written for a job from a detached mount, and never left over from the base for any other job.
  EXPECT_EQ(expected.childEnvironment({}).at("TOLVANE_HELPER_SOURCE_FD"), "3");
  // With no descriptor in the request, the inherited "3" must be removed rather than passed on, or
  // the job would believe it had been handed a descriptor.
  expected.sourceDescriptor.reset();
  EXPECT_FALSE(expected.childEnvironment({{"TOLVANE_HELPER_SOURCE_FD", "3"}}).contains("TOLVANE_HELPER_SOURCE_FD"));
  // What a job writes, a job reads back.
  auto roundTrip = expected;
  roundTrip.sourceDescriptor = kSaveSourceDescriptor;
  EXPECT_EQ(helperModeFromEnvironment(roundTrip.childEnvironment({})), HelperMode(roundTrip));
}

TEST(HelperMode, UserIdentifiersMustBeUnsigned32BitDecimals) {
  struct Case {
    std::string uid;
    bool valid;
  };
  // 4294967295 is 2^32 - 1, the largest value accepted, and one more is refused instead of
  // wrapping to 0. A single leading plus is allowed, but "+-1" is not: dropping the plus must not
  // let a sign through behind it.
  for (const auto& c : {Case{"501", true}, Case{"0", true}, Case{"+7", true}, Case{"4294967295", true},
                        Case{"-1", false}, Case{"4294967296", false}, Case{"", false}, Case{"12a", false},
                        Case{" 5", false}, Case{"+", false}, Case{"+-1", false}}) {
    EXPECT_EQ(ConsoleUser::fromEnvironment(userVariables(c.uid)).has_value(), c.valid) << '"' << c.uid << '"';
  }
  // Name and home are taken as they stand.
  auto blank = userVariables();
  // Blank differs from missing here: a save request without the home variable is invalid, as the
  // mode table shows.
  blank["TOLVANE_HELPER_USER"] = "";
  blank["TOLVANE_HELPER_HOME"] = "";
  EXPECT_EQ(ConsoleUser::fromEnvironment(blank), (ConsoleUser{"", 501, 20, ""}));
}

TEST(HelperMode, SaveJobEnvironmentNamesTheUsersDataDirectory) {
  const ExternalUnmountSaveRequest request{{"someone", 501, 20, "/home/someone"}, *Uuid::parse(kId), "/opt/rclone"};
  // The base holds one variable that must be replaced (HOME, from root's to the user's) and one
  // that must pass through unchanged (PATH).
  const auto environment = request.childEnvironment({{"HOME", "/root"}, {"PATH", "/usr/bin"}});
  const Environment expected{{"TOLVANE_HELPER_MODE", "external-unmount-save"},
                             {"TOLVANE_HELPER_VOLUME_ID", kId},
                             {"TOLVANE_HELPER_RCLONE", "/opt/rclone"},
                             {"TOLVANE_HELPER_USER", "someone"},
                             {"TOLVANE_HELPER_UID", "501"},
                             {"TOLVANE_HELPER_GID", "20"},
                             {"TOLVANE_HELPER_HOME", "/home/someone"},
                             {"TOLVANE_APP_SUPPORT_DIR", "/home/someone/.local/share/Tolvane"},
                             {"HOME", "/home/someone"},
                             {"USER", "someone"},
                             {"LOGNAME", "someone"},
                             {"PATH", "/usr/bin"}};
  // Comparing the whole map also catches a variable too many, not just a missing or wrong one.
  EXPECT_EQ(environment, expected);
  // And it reads back as the same request.
  EXPECT_EQ(ExternalUnmountSaveRequest::fromEnvironment(environment), request);
}

}  // namespace
}  // namespace tolvane::helper
