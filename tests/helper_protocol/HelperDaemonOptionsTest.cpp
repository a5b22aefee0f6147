/*
 * Checks the daemon's start-up and the small decisions it takes for each connection. A command
 * line becomes either a DaemonOptions or an error string, and those options then steer which
 * rclone a save job runs. Further tests cover raising the descriptor limit, escaping log text,
 * sharing out connection slots, recognising error frames and reading a peer's identity from its
 * /proc stat line. Most work on fixed strings and numbers, while a few read the running test
 * process and so depend on the machine. The descriptor test changes the limit of the whole process
 * and does not restore it.
 */
#include "helper/ConnectionSlots.h"
#include "helper/HelperDaemon.h"
#include "helper/HelperLog.h"
#include "helper/PeerCheck.h"
#include "helper_protocol/HelperProtocol.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tolvane::helper {
namespace {

TEST(DaemonOptionsTest, TestInstanceArguments) {
  // The parser returns a variant, so which alternative it holds is the success flag, and the get
  // below is valid only after that assertion. A repeated --allow-client adds to the list in
  // command-line order instead of replacing the earlier value.
  const auto parsed = parseDaemonOptions({"--socket", "/tmp/x/helper.sock", "--allow-client", "/usr/bin/tolvane",
                                          "--allow-client", "/opt/t/Tolvane", "--log-stderr", "--mount-program",
                                          "/tmp/slow", "--unmount-program", "/tmp/um", "--launcher-directory", "/tmp/b",
                                          "--tool-directory", "/tmp/t"});
  ASSERT_TRUE(std::holds_alternative<DaemonOptions>(parsed));
  const auto& options = std::get<DaemonOptions>(parsed);
  EXPECT_EQ(options.socketPath, "/tmp/x/helper.sock");
  EXPECT_EQ(options.allowedClients, (std::vector<std::string>{"/usr/bin/tolvane", "/opt/t/Tolvane"}));
  EXPECT_TRUE(options.logToStandardError);
  EXPECT_EQ(options.mountProgram, "/tmp/slow");
  EXPECT_EQ(options.unmountProgram, "/tmp/um");
  EXPECT_EQ(options.launcherDirectory, "/tmp/b");
  EXPECT_EQ(options.toolDirectory, "/tmp/t");

  // An empty command line is valid: the socket path stays unset and no client is listed, so the
  // caller has to supply its own defaults.
  const auto none = parseDaemonOptions({});
  ASSERT_TRUE(std::holds_alternative<DaemonOptions>(none));
  EXPECT_FALSE(std::get<DaemonOptions>(none).socketPath);
  EXPECT_TRUE(std::get<DaemonOptions>(none).allowedClients.empty());
}

TEST(DaemonOptionsTest, BadCommandLines) {
  // Covers a value missing at the end of the line, an empty value, a client path that is not
  // absolute, and an unknown option. No inner list may be empty, because the failure message below
  // calls front().
  const std::vector<std::vector<std::string>> cases = {
      {"--socket"}, {"--socket", ""}, {"--allow-client", "relative/tolvane"}, {"--verbose"}, {"--allow-client"}};
  for (const auto& arguments : cases) {
    EXPECT_TRUE(std::holds_alternative<std::string>(parseDaemonOptions(arguments))) << arguments.front();
  }
  // The error text names the offending option, and the two kinds of mistake are worded
  // differently, so a change of wording has to be made here too.
  EXPECT_EQ(std::get<std::string>(parseDaemonOptions({"--verbose"})), "unknown option --verbose");
  EXPECT_EQ(std::get<std::string>(parseDaemonOptions({"--socket"})), "missing value for --socket");
}

TEST(DaemonOptionsTest, HelpIsAnOptionOfItsOwn) {
  for (const auto& name : {"--help", "-h"}) {
    // Asking for help yields options with a flag, not the error string, so a caller can tell it
    // from a bad command line.
    const auto parsed = parseDaemonOptions({name});
    ASSERT_TRUE(std::holds_alternative<DaemonOptions>(parsed)) << name;
    EXPECT_TRUE(std::get<DaemonOptions>(parsed).help) << name;
  }
  // Help is also noticed after another option and its value, so the parser has to read on past the
  // first complete pair.
  const auto alongside = parseDaemonOptions({"--socket", "/tmp/s", "--help"});
  ASSERT_TRUE(std::holds_alternative<DaemonOptions>(alongside));
  EXPECT_TRUE(std::get<DaemonOptions>(alongside).help);
  // Every option the parser knows is in the text.
  const std::string usage = daemonUsage();
  for (const auto& option : {"--socket", "--allow-client", "--launcher-directory", "--mount-program",
                             "--unmount-program", "--rclone-program", "--user-home", "--guard-root", "--fail-put-back",
                             "--log-stderr", "--help"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

TEST(DaemonOptionsTest, SaveJobsRunTheRcloneTheBuildNames) {
  test::TempDir dir("tolvane-rclone-setting");
  const std::string configured = (dir / "rclone").string();
  // The temporary stream closes at the end of this statement, so the file exists before the
  // lookups below. It is created without an execute bit, which means that being present is enough
  // for it to be chosen.
  std::ofstream(configured) << "#!/bin/sh\n";
  const DaemonOptions none;
  EXPECT_EQ(saveJobRClonePath(none, configured), configured);
  DaemonOptions named;
  named.rcloneProgram = "/opt/other/rclone";
  // The option wins although the configured file exists, and the test never creates the named
  // path.
  EXPECT_EQ(saveJobRClonePath(named, configured), "/opt/other/rclone");
  // A build setting that names nothing, or no setting at all, falls back to the system's rclone.
  const auto system = std::filesystem::exists("/usr/bin/rclone") ? std::optional<std::string>("/usr/bin/rclone")
                                                                  : std::nullopt;
  // The expected value depends on the machine: with /usr/bin/rclone installed both calls give that
  // path, without it both give none. A missing file must not be returned just because the build
  // names it.
  EXPECT_EQ(saveJobRClonePath(none, (dir / "missing").string()), system);
  EXPECT_EQ(saveJobRClonePath(none, ""), system);
}

TEST(DaemonOptionsTest, DescriptorLimitIsRaised) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // The returned number must be the soft limit in force after the call, which is why it is
  // compared with a fresh getrlimit and not with the wanted value.
  const unsigned long now = raiseDescriptorLimit();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, now);
  EXPECT_GE(after.rlim_cur, before.rlim_cur);
  // A process without privileges cannot go above its hard limit, so ending exactly there also
  // counts as success. With a hard limit below kWantedDescriptorLimit only the second half can
  // hold.
  EXPECT_TRUE(after.rlim_cur >= kWantedDescriptorLimit || after.rlim_cur == before.rlim_max);
}

TEST(HelperLogTest, LinesCannotBeCutOrForged) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // Short names are used for common controls and \xNN for other bytes. Escaping goes byte by byte
  // where UTF-8 is invalid: in "\xff\xc3(" the c3 starts a two-byte sequence that the parenthesis
  // does not continue, so c3 is escaped and the parenthesis stays. The NUL case passes its length,
  // 7, because a plain literal would end at the NUL.
  const Case cases[] = {
      {.text = "plain /home/u/Vol", .escaped = "plain /home/u/Vol"},
      {.text = "/home/u/a\nTolvaneHelper: mounted /etc", .escaped = "/home/u/a\\nTolvaneHelper: mounted /etc"},
      {.text = "cr\rtab\tbell\adel\x7f", .escaped = "cr\\rtab\\tbell\\x07del\\x7f"},
      {.text = "a\\nb", .escaped = "a\\\\nb"},  // a real backslash stays apart from an escape
      {.text = std::string("nul\0end", 7), .escaped = "nul\\x00end"},
      {.text = "caf\xc3\xa9 \xe2\x9c\x93", .escaped = "caf\xc3\xa9 \xe2\x9c\x93"},  // printable UTF-8 stays
      {.text = "bad \xff\xc3(", .escaped = "bad \\xff\\xc3("},                      // bytes that are not UTF-8
      {.text = "c1 \xc2\x85 next", .escaped = "c1 \\xc2\\x85 next"},                // NEL, a C1 line break
      {.text = "overlong \xc0\xaf", .escaped = "overlong \\xc0\\xaf"},
      {.text = "surrogate \xed\xa0\x80", .escaped = "surrogate \\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(helper::HelperLog::escaped(c.text), c.escaped) << c.escaped;
  // Only the newline that ends the line survives; the one inside becomes a backslash and an n.
  // Text without a final newline does not gain one.
  EXPECT_EQ(helper::HelperLog::escapedLine("INFO: x\ny\n"), "INFO: x\\ny\n");
  EXPECT_EQ(helper::HelperLog::escapedLine("no newline"), "no newline");
}

TEST(ConnectionSlotsTest, OneUserCannotTakeTheOthersSlots) {
  // The users pool holds four slots, of which one user may hold two. Root and the daemon's
  // children have one slot each outside that pool, so a full users pool cannot shut them out.
  ConnectionSlots slots({.users = 4, .perUser = 2, .root = 1, .children = 1});
  EXPECT_EQ(slots.take(1000, false), ConnectionPool::users);
  EXPECT_EQ(slots.take(1000, false), ConnectionPool::users);
  EXPECT_EQ(slots.take(1000, false), std::nullopt);  // its share is taken
  EXPECT_EQ(slots.take(1001, false), ConnectionPool::users);
  // The daemon's own child, running as the same user, has slots of its own, then its user's share.
  EXPECT_EQ(slots.take(1000, true), ConnectionPool::children);
  // The children slot is taken and user 1000 already holds both of its shared slots, so the
  // fallback fails as well.
  EXPECT_EQ(slots.take(1000, true), std::nullopt);
  // The children slot is still taken, but user 1001 holds only one shared slot, so its child gets
  // the fourth and last one.
  EXPECT_EQ(slots.take(1001, true), ConnectionPool::users);
  // The shared pool is full now; root still has its own.
  EXPECT_EQ(slots.take(1002, false), std::nullopt);
  EXPECT_EQ(slots.take(0, false), ConnectionPool::root);
  EXPECT_EQ(slots.take(0, false), std::nullopt);
  // Four shared slots, one for root and one for a child; refused attempts must not be counted.
  EXPECT_EQ(slots.inUse(), 6u);
  // A slot goes back with both its pool and its user, since the pool's total and the user's own
  // share both have to drop.
  slots.give(ConnectionPool::users, 1000);
  EXPECT_EQ(slots.take(1002, false), ConnectionPool::users);
  // User 1000 now holds one slot of its two, but user 1002 has just refilled the pool to four.
  // This refusal comes from the pool, not from the share.
  EXPECT_EQ(slots.take(1000, false), std::nullopt);
  slots.give(ConnectionPool::root, 0);
  slots.give(ConnectionPool::children, 1000);
  EXPECT_EQ(slots.take(0, false), ConnectionPool::root);
  EXPECT_EQ(slots.take(1000, true), ConnectionPool::children);
}

TEST(HelperProtocolTest, AnErrorFrameIsAFailureToEveryReplyDecoder) {
  // A daemon that refuses before it knows the operation can send this one frame, and whichever
  // reply the client is waiting for turns it into a failure with the same text.
  const auto frame = encodeHelperErrorFrame("The helper is busy; try again shortly.");
  EXPECT_EQ(helperErrorFrameReason(frame), "The helper is busy; try again shortly.");
  EXPECT_EQ(decodeMountReply(frame), MountReply::failure(HelperErrorCode::failed, "The helper is busy; try again shortly."));
  EXPECT_EQ(decodeCodeReply(frame), CodeReply::failure(HelperErrorCode::failed, "The helper is busy; try again shortly."));
  EXPECT_EQ(decodeFullDiskAccessReply(frame), (FullDiskAccessReply{false, "The helper is busy; try again shortly."}));
  // Real replies are not error frames.
  EXPECT_EQ(helperErrorFrameReason(encodePingReply()), std::nullopt);
  EXPECT_EQ(helperErrorFrameReason(encodeCodeReply(CodeReply::success())), std::nullopt);
  // A probe that answers no, without a message, is still a proper reply. Taking it for an error
  // frame would turn an answer into a failure.
  EXPECT_EQ(helperErrorFrameReason(encodeFullDiskAccessReply({false, std::nullopt})), std::nullopt);
}

TEST(PeerCheckTest, ParentIsFieldFour) {
  // The command name here is "a) b", so the fields have to be counted from the last closing
  // parenthesis: the state comes first, then the parent.
  EXPECT_EQ(parentFromStat("1234 (a) b) S 4321 5 6"), 4321);
  EXPECT_EQ(parentFromStat("1234 (plain) S"), std::nullopt);
  EXPECT_EQ(parentProcessId(::getpid()), ::getppid());
}

TEST(PeerCheckTest, StartTimeIsFieldTwentyTwoAfterTheCommand) {
  // The state is field 3 and the numbers 1 to 18 fill fields 4 to 21, which puts 424242 in field
  // 22. The filler values differ, so being off by one gives a wrong number.
  const std::string fields = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 20 21";
  EXPECT_EQ(startTimeFromStat("1234 (plain)" + fields), 424242u);
  // A command name may hold blanks and parentheses.
  EXPECT_EQ(startTimeFromStat("1234 (a) b (c) d)" + fields), 424242u);
  // A line that ends before field 22 gives none, not zero or the last number present.
  EXPECT_EQ(startTimeFromStat("1234 (short) S 1 2"), std::nullopt);
  EXPECT_EQ(startTimeFromStat("no parenthesis"), std::nullopt);
  EXPECT_TRUE(processStartTime(::getpid()));
  // Both sides resolve the link to the test's own binary, so this holds wherever the test is
  // built.
  EXPECT_EQ(processExecutable(::getpid()), std::filesystem::read_symlink("/proc/self/exe").string());
}

}  // namespace
}  // namespace tolvane::helper
