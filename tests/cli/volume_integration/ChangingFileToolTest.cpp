// The built tool unmounts a volume while programs keep changing its files: a file rewritten in
// place in a loop and a log appended to. The unmount goes through every time; the saved copy and
// the folder never lose a file; a file the save read while it changed keeps its earlier version,
// or, where what was read holds all of that version as its start (the log, which only grows),
// keeps what was read and is named as one that grew; each is named in the tool's line; "(saved)"
// only when every file was read whole. A small file a program rewrites every few milliseconds is
// saved as a version from just before the unmount, and a large one rewritten without a pause keeps
// its earlier version, named.
#include "VolumeToolFixture.h"
#include "platform/MountPointProbe.h"
#include "support/ChangingFileWriters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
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

// A program rewrites a small file in place every 10 ms, opening and closing it each time, so nothing
// holds the volume; `unmount` 1.5 s after each mount. The save keeps a whole version written in the
// last second before the unmount, and says "(saved)", in all runs but one in ten at most (one in
// the suite's few runs).
TEST_F(VolumeTool, AnUnmountWhileAProgramRewritesASmallFileKeepsAVersionFromJustBeforeIt) {
  const fs::path folder = root_ / "W";
  writeFile(folder / "notes.txt", "notes");
  writeFile(folder / "numbers.txt", NumberWriter::version(1));
  const ProcessOutput created = tool({"create", folder.string(), "--size", "64MB", "--name", "W"});
  ASSERT_EQ(created.status, 0) << created.err;
  fs::path snapshot;
  for (const auto& entry : fs::directory_iterator(data() / "sync")) {
    if (entry.path().extension() == ".noindex") snapshot = entry.path() / "snapshot";
  }
  ASSERT_FALSE(snapshot.empty());

  const int runs = changingFileRounds();
  int kept = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    if (run > 0) {
      const ProcessOutput mounted = tool({"mount", folder.string()});
      ASSERT_EQ(mounted.status, 0) << mounted.err;
    }
    NumberWriter writer(folder / "numbers.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto unmountAt = NumberWriter::Clock::now();
    const ProcessOutput unmounted = tool({"unmount", folder.string()});
    writer.stop();
    EXPECT_EQ(unmounted.status, 0) << unmounted.err;
    EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));

    const std::string saved = readFile(snapshot / "numbers.txt");
    const auto number = NumberWriter::numberIn(saved);
    ASSERT_TRUE(number) << "not a whole version: \"" << saved << "\"";
    const auto written = writer.writtenAt(*number);
    const bool recent = written && *written >= unmountAt - std::chrono::seconds(1);
    const bool said = unmounted.out == "Unmounted \"W\" (saved)\n";
    if (recent && said) {
      ++kept;
    } else {
      std::cout << "run " << run << ": version " << *number << " of " << writer.writes() << " saved; "
                << unmounted.out;
    }
    // The folder holds what was saved, or a version the program wrote after the copy back.
    const auto inFolder = NumberWriter::numberIn(readFile(folder / "numbers.txt"));
    EXPECT_TRUE(inFolder && *inFolder >= *number);
    EXPECT_EQ(readFile(snapshot / "notes.txt"), "notes");
  }
  std::cout << kept << " of " << runs << " runs kept a version from the last second before the unmount\n";
  EXPECT_GE(kept, runs - std::max(1, runs / 10));
}

// A 50 MB file rewritten without a pause all through `unmount --force` never stays still: the save
// keeps the earlier save's version, whole, and names it, as it always did.
TEST_F(VolumeTool, AForcedUnmountWhileALargeFileIsRewrittenKeepsItsEarlierVersionAndNamesIt) {
  const fs::path folder = root_ / "Big";
  const std::string first(50 << 20, 'c');
  const std::string second(50 << 20, 'd');
  writeFile(folder / "big.bin", first);
  const ProcessOutput created = tool({"create", folder.string(), "--size", "256MB", "--name", "Big"});
  ASSERT_EQ(created.status, 0) << created.err;
  fs::path snapshot;
  for (const auto& entry : fs::directory_iterator(data() / "sync")) {
    if (entry.path().extension() == ".noindex") snapshot = entry.path() / "snapshot";
  }
  ASSERT_TRUE(readFile(snapshot / "big.bin") == first);

  std::optional<Rewriter> rewriter(std::in_place, folder / "big.bin", first, second);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const ProcessOutput unmounted = tool({"unmount", folder.string(), "--force"});
  rewriter.reset();
  EXPECT_EQ(unmounted.status, 0) << unmounted.err;
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(unmounted.out, "Unmounted \"Big\" (partial save: 1 file kept its earlier version: big.bin)\n");
  EXPECT_TRUE(readFile(snapshot / "big.bin") == first);
  EXPECT_TRUE(readFile(folder / "big.bin") == first);
}

}  // namespace
}  // namespace tolvane::test
