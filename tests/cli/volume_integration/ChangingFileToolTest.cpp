// The built tool unmounts a volume while programs keep changing its files: a file rewritten in
// place in a loop and a log appended to. The unmount goes through every time; the saved copy and
// the folder never lose a file; a file the save read while it changed keeps its earlier version,
// or, where what was read holds all of that version as its start (the log, which only grows),
// keeps what was read and is named as one that grew; each is named in the tool's line; "(saved)"
// only when every file was read whole.
#include "VolumeToolFixture.h"
#include "platform/MountPointProbe.h"
#include "support/ChangingFileWriters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <regex>
#include <thread>

namespace tolvane::test {
namespace {

// The files a partial save names in the tool's line for `kind` ("kept its earlier version",
// "saved while it changed, may be incomplete", "grew while it was saved"), with either number of
// files.
bool lineNames(const std::string& line, const std::string& file, const std::string& kind) {
  const std::regex part("\\d+ files? " + kind + ": ([^;)]*)");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), part); it != std::sregex_iterator(); ++it) {
    if (((*it)[1].str() + ",").find(file + ",") != std::string::npos) return true;
  }
  return false;
}

TEST_F(VolumeTool, AnUnmountWhileProgramsRewriteAndAppendNamesWhatChangedAndLosesNothing) {
  const fs::path folder = root_ / "Logs";
  writeFile(folder / "notes.txt", "notes");
  writeFile(folder / "growing.log", std::string(1 << 20, 'x'));
  writeFile(folder / "big.bin", Rewriter::kFirst);
  const ProcessOutput created = tool({"create", folder.string(), "--size", "256MB", "--name", "Logs"});
  ASSERT_EQ(created.status, 0) << created.err;
  fs::path snapshot;
  for (const auto& entry : fs::directory_iterator(data() / "sync")) {
    if (entry.path().extension() == ".noindex") snapshot = entry.path() / "snapshot";
  }
  ASSERT_FALSE(snapshot.empty());

  int partial = 0;
  for (int round = 0; round < changingFileRounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      const ProcessOutput mounted = tool({"mount", folder.string()});
      ASSERT_EQ(mounted.status, 0) << mounted.err;
    }
    const std::string earlierBig = readFile(snapshot / "big.bin");
    ASSERT_TRUE(Rewriter::isWhole(earlierBig)) << earlierBig.size() << " bytes";
    Rewriter rewriter(folder / "big.bin");
    Appender appender(folder / "growing.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + 50 * (round % 3)));
    const std::size_t before = appender.size();
    const ProcessOutput unmounted = tool({"unmount", folder.string(), "--force"});
    rewriter.stop();
    const std::string written = appender.written();
    appender.stop();

    EXPECT_EQ(unmounted.status, 0) << unmounted.err;
    EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
    const std::string line = unmounted.out;
    const bool saved = line == "Unmounted \"Logs\" (saved)\n";
    EXPECT_TRUE(saved || line.starts_with("Unmounted \"Logs\" (partial save: ")) << line;
    partial += saved ? 0 : 1;

    const std::string big = readFile(snapshot / "big.bin");
    const std::string log = readFile(snapshot / "growing.log");
    const std::string asRead = "saved while (?:it|they) changed, may be incomplete";
    const std::string grew = "grew while (?:it was|they were) saved";
    if (lineNames(line, "big.bin", "kept (?:its|their) earlier version")) {
      EXPECT_TRUE(big == earlierBig || Rewriter::isWhole(big)) << big.size() << " bytes kept";
    } else if (lineNames(line, "big.bin", asRead) || lineNames(line, "big.bin", grew)) {
      EXPECT_TRUE(big.starts_with(earlierBig)) << big.size() << " bytes saved as read, without the earlier version";
    } else {
      EXPECT_TRUE(Rewriter::isWhole(big)) << big.size() << " bytes saved, not named: " << line;
    }
    // The log advances: at least what was written before the unmount began, named.
    EXPECT_TRUE(log.size() >= before && written.starts_with(log))
        << log.size() << " bytes saved, " << before << " written before the unmount";
    EXPECT_TRUE(lineNames(line, "growing.log", grew)) << line;
    EXPECT_EQ(readFile(snapshot / "notes.txt"), "notes");
    // The folder holds what was saved.
    EXPECT_TRUE(readFile(folder / "big.bin") == big);
    EXPECT_TRUE(readFile(folder / "growing.log") == log);
  }
  std::cout << "rounds: " << changingFileRounds() - partial << " saved whole, " << partial << " partial\n";
}

}  // namespace
}  // namespace tolvane::test
