/*
 * Checks aligned tables, the progress bar with the spinner that draws it, and reading keys from a
 * file descriptor. The spinner runs on a ManualExecutor, so time passes only when a test advances
 * it and the ticks need no real waiting. Key reading uses pipes, which carry exact bytes and are
 * not terminals.
 */
#include "async/ManualExecutor.h"
#include "cli/Terminal.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tolvane::cli {
namespace {

TEST(FormatTable, ColumnsAreWidestCellPlusTwoAndLastCellUnpadded) {
  EXPECT_EQ(formatTable({"URL", "SIZE", "STATE"}, {{"ram://Work", "512 MB", "mounted"}, {"ram://a", "2 GB", "unmounted"}}),
            "URL         SIZE    STATE\n"
            "ram://Work  512 MB  mounted\n"
            "ram://a     2 GB    unmounted");
  // Rows shorter than the header: columns still as wide as the header cells + 2; a short row ends
  // after its last cell.
  EXPECT_EQ(formatTable({"FIELD", "VALUE", "NOTE"}, {{"a"}, {"bb", "c"}}),
            "FIELD  VALUE  NOTE\n"
            "a\n"
            "bb     c");
  // Extra cells beyond the header are dropped; widths count characters, not bytes.
  EXPECT_EQ(formatTable({"A", "B"}, {{"\u00E9t\u00E9", "x", "dropped"}}), "A    B\n\u00E9t\u00E9  x");
  EXPECT_EQ(formatTable({"ONLY"}, {}), "ONLY");
}

TEST(ProgressFrame, TravelsRightAndBack) {
  EXPECT_EQ(progressFrame(0), "[#\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7]");
  EXPECT_EQ(progressFrame(9), "[=========#]");
  EXPECT_EQ(progressFrame(10), "[========#\u00B7]");
  // Ten cells make a cycle of 18 frames: 0 to 9 go right, and from 10 on the mark stands at 18
  // minus the frame, here 18 - 17 = 1. The end cells are not shown twice in a row.
  EXPECT_EQ(progressFrame(17), "[=#\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7]");
  EXPECT_EQ(progressFrame(18), progressFrame(0));
  EXPECT_EQ(progressFrame(10), progressFrame(8));
}

struct SpinnerRig {
  async::ManualExecutor executor;
  std::vector<std::string> written;
  std::optional<std::string> label = "Saving";

  // The callbacks capture this, so the rig must stay in place until its task has ended.
  async::Task<void> start(bool enabled) {
    return async::start(executor, [this, enabled] {
      return runProgressSpinner(enabled, [this] { return label; },
                                [this](std::string_view text) { written.emplace_back(text); });
    });
  }
};

TEST(ProgressSpinner, WritesAFrameEveryTickUntilStopped) {
  SpinnerRig rig;
  auto task = rig.start(true);
  // The first frame is written at the start, before any time passes.
  EXPECT_EQ(rig.written, (std::vector<std::string>{progressFrame(0) + " Saving"}));
  rig.executor.advance(std::chrono::milliseconds(120));
  rig.label = "Reimporting";
  rig.executor.advance(std::chrono::milliseconds(120));
  EXPECT_EQ(rig.written, (std::vector<std::string>{progressFrame(0) + " Saving", progressFrame(1) + " Saving",
                                                   progressFrame(2) + " Reimporting"}));
  task.requestStop();
  rig.executor.runUntilIdle();
  ASSERT_TRUE(task.isReady());
  EXPECT_NO_THROW(task.result());
  rig.executor.advance(std::chrono::seconds(1));
  EXPECT_EQ(rig.written.size(), 3u);
}

TEST(ProgressSpinner, NoLabelWritesNothingAndKeepsTheFrame) {
  SpinnerRig rig;
  rig.label.reset();
  auto task = rig.start(true);
  rig.executor.advance(std::chrono::milliseconds(240));
  EXPECT_TRUE(rig.written.empty());
  rig.label = "Go";
  // The earlier ticks had no label and did not advance the frame, so the first visible one is
  // still frame 0.
  rig.executor.advance(std::chrono::milliseconds(120));
  EXPECT_EQ(rig.written, (std::vector<std::string>{progressFrame(0) + " Go"}));
  task.requestStop();
  rig.executor.runUntilIdle();
}

TEST(ProgressSpinner, DisabledWritesNothing) {
  SpinnerRig rig;
  auto task = rig.start(false);
  rig.executor.advance(std::chrono::seconds(2));
  EXPECT_TRUE(task.isReady());
  EXPECT_TRUE(rig.written.empty());
}

TEST(TerminalInput, ReadsOneByteAtATimeAndNothingAtTheEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const TerminalInput input(fds[0]);
  // With an empty pipe and a zero timeout there is no key to return.
  EXPECT_EQ(input.readKey(std::chrono::milliseconds(0)), std::nullopt);
  // An arrow key's three bytes, then a byte above 0x7F (read as that code point).
  ASSERT_EQ(::write(fds[1], "\x1b[A\xe9", 4), 4);
  EXPECT_EQ(input.readKey(std::chrono::seconds(1)), "\x1b");
  EXPECT_EQ(input.readKey(std::chrono::seconds(1)), "[");
  EXPECT_EQ(input.readKey(std::chrono::seconds(1)), "A");
  EXPECT_EQ(input.readKey(std::chrono::seconds(1)), "\u00E9");
  ::close(fds[1]);
  // With the write end closed, end of input gives the same nullopt as a timeout.
  EXPECT_EQ(input.readKey(std::chrono::seconds(1)), std::nullopt);
  ::close(fds[0]);
}

TEST(TerminalInput, KeyByKeyModeOffATerminalDoesNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const TerminalInput input(fds[0]);
  auto restore = enterKeyByKeyInput(input);
  ASSERT_TRUE(restore);
  // A restore function is returned even for a pipe and can be called.
  restore();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tolvane::cli
