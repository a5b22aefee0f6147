// Which files a check of a transfer's source takes for changed while the transfer read them: a
// change the moment before the check began never counts (the kernel may stamp it finer, and so
// later, than the coarse clock the check reads), one after it always does.
#include "core/rclone/SourceReadCheck.h"

#include "support/RCloneTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

TEST(SourceReadCheck, AChangeJustBeforeTheBeginningIsNotOneWhileReadingAChangeAfterItIs) {
  TempDir dir;
  // Several rounds: each write lands at another point of the clock's tick, some after an idle
  // spell (the coarse clock then lags the moment the most).
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 == 2 ? 60 : round % 3));
    writeFile(dir / "before.txt", "written the moment before " + std::to_string(round));
    writeFile(dir / "recorded.txt", "recorded " + std::to_string(round));
    const SourceReadCheck check(dir.path(), {"recorded.txt"});
    EXPECT_FALSE(check.changedSince("before.txt"));
    EXPECT_FALSE(check.changedSince("recorded.txt"));

    writeFile(dir / "after.txt", "written after " + std::to_string(round));
    ASSERT_EQ(::chmod((dir / "recorded.txt").c_str(), 0600), 0);
    EXPECT_TRUE(check.changedSince("after.txt"));
    EXPECT_TRUE(check.changedSince("recorded.txt")) << "a mode change stamps the change time too";
    EXPECT_TRUE(check.changedSince("gone.txt")) << "a file gone counts as changed";
    fs::remove(dir / "after.txt");
  }
}

}  // namespace
}  // namespace tolvane
