/*
 * Runs the terminal probe on a pseudo-terminal and checks that key-by-key input and the secret
 * prompt turn echo off and put it back, after a normal end as well as after Ctrl-C. Each test
 * waits for the probe's own text before it types, since earlier keys would meet the terminal in
 * its former mode. The closing flag checks come after wait(), so they show what the ended process
 * left behind.
 */
#include "support/BuildPaths.h"
#include "support/PtySession.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <string>

namespace tolvane::test {
namespace {

// How long the probe gets to say a line or to end.
constexpr std::chrono::seconds kLimit{10};

TEST(TerminalPty, KeyByKeyInputReadsSingleKeysWithoutEchoAndRestores) {
  PtySession probe({::tolvane::test::terminalProbe(), "keys", "4"});
  probe.readUntil("ready", kLimit);
  EXPECT_NE(probe.readUntil("ready", kLimit).find("mode -icanon -echo"), std::string::npos);
  // No Enter: each key arrives alone; an arrow key arrives byte by byte.
  ASSERT_TRUE(probe.type("q\x1b["));
  ASSERT_TRUE(probe.type("A"));
  const std::string output = probe.readUntil("mode icanon echo", kLimit);
  EXPECT_EQ(probe.wait(kLimit), 0);
  // One line per key: q is 71, and the up arrow is ESC, [ and A, so 1b, 5b and 41. That makes the
  // four keys the probe was told to read.
  EXPECT_NE(output.find("key 71\r\nkey 1b\r\nkey 5b\r\nkey 41\r\n"), std::string::npos) << output;
  // Nothing typed was echoed back.
  EXPECT_EQ(output.find("q"), std::string::npos) << output;
  EXPECT_TRUE(probe.localFlags() & ECHO);
  EXPECT_TRUE(probe.localFlags() & ICANON);
}

TEST(TerminalPty, CtrlCDuringKeyByKeyInputRestoresTheTerminal) {
  PtySession probe({::tolvane::test::terminalProbe(), "keys", "1"});
  probe.readUntil("ready", kLimit);
  EXPECT_FALSE(probe.localFlags() & ECHO);
  ASSERT_TRUE(probe.type("\x03"));
  // Read as an ordinary key, the byte 03 would be printed and the probe would end with 0, not with
  // 128 + 2 = 130.
  EXPECT_EQ(probe.wait(kLimit), 128 + SIGINT);
  EXPECT_TRUE(probe.localFlags() & ECHO);
  EXPECT_TRUE(probe.localFlags() & ICANON);
}

TEST(TerminalPty, SecretPromptReadsFromTheTerminalWithoutEcho) {
  PtySession probe({::tolvane::test::terminalProbe(), "secret"});
  probe.readUntil("Secret: ", kLimit);
  EXPECT_FALSE(probe.localFlags() & ECHO);
  ASSERT_TRUE(probe.type("hunter2\n"));
  const std::string output = probe.readUntil("mode", kLimit);
  EXPECT_EQ(probe.wait(kLimit), 0);
  EXPECT_EQ(output.find("hunter2"), std::string::npos) << output;
  // The seven characters of the typed word; the newline that ends the input is not counted.
  EXPECT_NE(output.find("length 7"), std::string::npos) << output;
  EXPECT_NE(output.find("mode icanon echo"), std::string::npos) << output;
  EXPECT_TRUE(probe.localFlags() & ECHO);
}

TEST(TerminalPty, CtrlCAtTheSecretPromptRestoresEcho) {
  PtySession probe({::tolvane::test::terminalProbe(), "secret"});
  probe.readUntil("Secret: ", kLimit);
  // Leaves a half-typed secret pending when the interrupt comes.
  ASSERT_TRUE(probe.type("hal"));
  ASSERT_TRUE(probe.type("\x03"));
  EXPECT_EQ(probe.wait(kLimit), 128 + SIGINT);
  EXPECT_TRUE(probe.localFlags() & ECHO);
}

}  // namespace
}  // namespace tolvane::test
