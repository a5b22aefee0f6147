// Files that programs change while the volume is saved: a log another program keeps appending to,
// and a file rewritten in place in a loop ("cat vN > big.bin": truncated, then written again). A
// file the save copied while it changed is never taken as saved: the saved copy keeps the version
// an earlier save left, or, where what was read holds all of that version as its start (the file
// only grew) or there is none, has it as it was read; the save says which by name (a file that
// grew apart from one with no earlier version). So the saved
// copy never loses a file and never holds a shorter or emptier file in place of a whole one
// without naming it, at an unmount and at a periodic save alike, a save that names nothing holds
// whole versions only, and a log saved while it grows keeps what was appended to it.
#include "WorkflowsRealFixture.h"
#include "support/ChangingFileWriters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::Appender;
using test::changingFileRounds;
using test::NumberWriter;
using test::readFile;
using test::Rewriter;
using test::TmpfsMounts;
using test::Tree;
using test::writeFile;
using test::writeTree;

bool names(const std::vector<std::string>& files, const std::string& file) {
  return std::find(files.begin(), files.end(), file) != files.end();
}

class ChangingFileSave : public test::WorkflowsReal {
 protected:
  // A mounted volume with a few files and a 50 MB log, saved once.
  void mountedWithALog() {
    writeTree(mountPath_, {{"notes.txt", "notes"}, {"sub/", ""}, {"sub/b.txt", "b"}});
    writeFile(mountPath_ / "growing.log", std::string(50 << 20, 'x'));
    remountWorkflow().execute(volume(), mountAction(256), unmountAction());
    ASSERT_EQ(fs::file_size(snapshot_ / "growing.log"), 50u << 20);
  }
  // The unmount of a volume a program still writes into: the forced, lazy form.
  [[nodiscard]] SaveToStorageWorkflow::VolumeAction detach() {
    return [this](const Volume& v) { mounts_.unmountIfMounted(v.mountPath()); };
  }
  // The saved log is a prefix of what was written, and at least as long as `before`.
  static bool holdsAtLeast(const std::string& content, const std::string& written, std::size_t before) {
    return content.size() >= before && written.compare(0, content.size(), content) == 0;
  }

  // What a save left of `file` at `saved`, by what it named: the earlier version (`earlier`), or a
  // whole version read by this save, for a file that kept its earlier version; for one saved while
  // it changed, anything that starts with the whole earlier version (nothing of it lost), or
  // anything at all where there was none; a whole version (`whole`) for one the save did not name.
  static void holdsAVersion(const fs::path& saved, const std::string& file, const ChangingFiles& named,
                            const std::optional<std::string>& earlier,
                            const std::function<bool(const std::string&)>& whole) {
    ASSERT_TRUE(fs::exists(saved)) << file << " is missing from " << saved.parent_path();
    const std::string content = readFile(saved);
    if (names(named.keptEarlierVersion, file)) {
      EXPECT_TRUE((earlier && content == *earlier) || whole(content))
          << file << ": kept an earlier version of " << content.size() << " bytes that no save read whole";
    } else if (names(named.savedWhileChanging, file) || names(named.grewWhileSaved, file)) {
      EXPECT_TRUE(!earlier || content.starts_with(*earlier))
          << file << ": saved as it read (" << content.size() << " bytes) without the earlier version of "
          << earlier->size() << " bytes as its start";
    } else {
      EXPECT_TRUE(whole(content)) << file << ": " << content.size() << " bytes saved without a word";
    }
  }

  // A log a program appended to all through a save: the saved copy advances, never falling back to
  // what an earlier save left: it holds at least what was written before the save began (as a
  // prefix of what was written), and the save names it as one that grew while it was saved.
  static void advances(const fs::path& saved, const ChangingFiles& named, const std::string& written,
                       std::size_t before) {
    const std::string file = saved.filename();
    const std::string content = readFile(saved);
    EXPECT_TRUE(holdsAtLeast(content, written, before))
        << file << ": " << content.size() << " bytes saved, " << before << " written before the save began";
    EXPECT_TRUE(names(named.grewWhileSaved, file)) << file << ": not named as grown while it was saved";
  }

  // Runs `save`; the files a partial save named (none for a save that counted as whole).
  static ChangingFiles namedBy(const std::function<void()>& save) {
    try {
      save();
      return {};
    } catch (const SyncError& error) {
      const auto* partial = std::get_if<SyncError::PartialSave>(&error.value());
      EXPECT_TRUE(partial != nullptr && !partial->folderBehind && !partial->changing.empty())
          << *error.errorDescription();
      return partial != nullptr ? partial->changing : ChangingFiles{};
    }
  }

  // Tallies of the rounds, printed at the end.
  struct Tally {
    int clean = 0;
    int partial = 0;
    std::size_t keptEarlier = 0;
    std::size_t savedWhileChanging = 0;
    std::size_t grewWhileSaved = 0;
    void add(const ChangingFiles& named) {
      named.empty() ? ++clean : ++partial;
      keptEarlier += named.keptEarlierVersion.size();
      savedWhileChanging += named.savedWhileChanging.size();
      grewWhileSaved += named.grewWhileSaved.size();
    }
    ~Tally() {
      std::cout << "rounds: " << clean << " saved whole, " << partial << " partial; files named: " << keptEarlier
                << " kept their earlier version, " << savedWhileChanging << " saved while they changed, "
                << grewWhileSaved << " grew while they were saved\n";
    }
  };
};

// A log appended to while the volume is unmounted: rclone refuses it, the second pass reads it as
// it grows, and the look after it finds it changed. What was read holds the whole earlier version
// as its start: the saved copy and the folder keep it, with what was appended since, and the save
// names the log as one that grew while it was saved.
TEST_F(ChangingFileSave, AnUnmountSaveWhileALogGrowsKeepsWhatWasAppendedAndNamesIt) {
  mountedWithALog();
  writeFile(mountPath_ / "notes.txt", "changed before the unmount");
  Appender appender(mountPath_ / "growing.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::size_t before = appender.size();
  const ChangingFiles named = namedBy([&] { saveWorkflow().execute(volume(), detach()); });
  const std::string written = appender.written();
  appender.stop();
  EXPECT_TRUE(named.keptEarlierVersion.empty());
  advances(snapshot_ / "growing.log", named, written, before);
  EXPECT_TRUE(readFile(mountPath_ / "growing.log") == readFile(snapshot_ / "growing.log"));
  EXPECT_EQ(readFile(snapshot_ / "notes.txt"), "changed before the unmount");
  EXPECT_EQ(markers(), "save=absent restore=absent");
}

// Save after save, the saved copy of the log advances.
TEST_F(ChangingFileSave, APeriodicSaveWhileALogGrowsKeepsWhatWasAppendedAndNamesIt) {
  mountedWithALog();
  Appender appender(mountPath_ / "growing.log");
  for (int save = 0; save < 2; ++save) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t before = appender.size();
    const auto uploaded = saveWorkflow().upload(volume(), PendingSyncMarker::Trigger::periodic);
    advances(snapshot_ / "growing.log", uploaded.changing, appender.written(), before);
  }
}

// The road of the report: a file rewritten in place in a loop and a log appended to, through many
// unmounts (each mounted again from what the last one saved). No round loses a file or leaves a
// shorter one in place of a whole one unnamed; the folder gets what was saved.
TEST_F(ChangingFileSave, RewrittenAndAppendedFilesThroughUnmountAfterUnmount) {
  writeTree(mountPath_, {{"notes.txt", "notes"}, {"growing.log", std::string(1 << 20, 'x')}});
  writeFile(mountPath_ / "big.bin", Rewriter::kFirst);
  Tally tally;
  for (int round = 0; round < changingFileRounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    remountWorkflow().execute(volume(), mountAction(256), unmountAction());
    const std::string earlierBig = readFile(snapshot_ / "big.bin");
    ASSERT_TRUE(Rewriter::isWhole(earlierBig)) << earlierBig.size() << " bytes";
    Rewriter rewriter(mountPath_ / "big.bin");
    Appender appender(mountPath_ / "growing.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 30 * (round % 3)));
    const std::size_t before = appender.size();
    const ChangingFiles named = namedBy([&] { saveWorkflow().execute(volume(), detach()); });
    rewriter.stop();
    const std::string written = appender.written();
    appender.stop();
    tally.add(named);
    ASSERT_FALSE(TmpfsMounts::isMountPoint(mountPath_));
    holdsAVersion(snapshot_ / "big.bin", "big.bin", named, earlierBig, Rewriter::isWhole);
    advances(snapshot_ / "growing.log", named, written, before);
    for (const char* file : {"big.bin", "growing.log", "notes.txt"}) {
      const std::string inFolder = readFile(mountPath_ / file);
      const std::string saved = readFile(snapshot_ / file);
      EXPECT_TRUE(inFolder == saved) << file << ": " << inFolder.size() << " bytes in the folder, " << saved.size()
                                     << " saved";
    }
    EXPECT_EQ(markers(), "save=absent restore=absent");
  }
}

TEST_F(ChangingFileSave, RewrittenAndAppendedFilesThroughPeriodicSaves) {
  writeTree(mountPath_, {{"notes.txt", "notes"}, {"growing.log", std::string(1 << 20, 'x')}});
  writeFile(mountPath_ / "big.bin", Rewriter::kFirst);
  remountWorkflow().execute(volume(), mountAction(256), unmountAction());
  Rewriter rewriter(mountPath_ / "big.bin");
  Appender appender(mountPath_ / "growing.log");
  Tally tally;
  for (int round = 0; round < changingFileRounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 30 * (round % 3)));
    const std::string earlierBig = readFile(snapshot_ / "big.bin");
    const std::size_t before = appender.size();
    const auto uploaded = saveWorkflow().upload(volume(), PendingSyncMarker::Trigger::periodic);
    tally.add(uploaded.changing);
    holdsAVersion(snapshot_ / "big.bin", "big.bin", uploaded.changing, earlierBig, Rewriter::isWhole);
    advances(snapshot_ / "growing.log", uploaded.changing, appender.written(), before);
    EXPECT_EQ(readFile(snapshot_ / "notes.txt"), "notes");
  }
}

// A small file a program rewrites in place every 10 ms, opening and closing it each time: whole and
// unchanged for 10 ms at a time, over and over, but never for as long as an rclone run takes. The
// save copies it again in a moment when it stays still: the saved copy (and, after an unmount, the
// folder) holds a whole version written while the save ran, not the earlier save's, and the save
// names nothing, at a periodic save and at an unmount alike.
TEST_F(ChangingFileSave, AFileRewrittenEveryFewMillisecondsIsSavedAsAWholeVersionFromTheSaveAndNotNamed) {
  writeTree(mountPath_, {{"notes.txt", "notes"}, {"numbers.txt", NumberWriter::version(1)}});
  Tally tally;
  for (int round = 0; round < changingFileRounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    remountWorkflow().execute(volume(), mountAction(), unmountAction());
    NumberWriter writer(mountPath_ / "numbers.txt");
    // What a save left of the file: a whole version (never a torn one) written since `began`.
    const auto holdsAVersionSince = [&](NumberWriter::Clock::time_point began) {
      const std::string saved = readFile(snapshot_ / "numbers.txt");
      const auto number = NumberWriter::numberIn(saved);
      ASSERT_TRUE(number) << "not a whole version: \"" << saved << "\"";
      const auto written = writer.writtenAt(*number);
      EXPECT_TRUE(written && *written >= began)
          << "version " << *number << " saved, written before the save began (" << writer.writes() << " writes)";
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 100 * (round % 3)));
    auto began = NumberWriter::Clock::now();
    const auto uploaded = saveWorkflow().upload(volume(), PendingSyncMarker::Trigger::periodic);
    tally.add(uploaded.changing);
    EXPECT_TRUE(uploaded.changing.empty());
    holdsAVersionSince(began);

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    began = NumberWriter::Clock::now();
    // The program stops once the save is done, before the unmount: the folder then shows what was saved.
    const ChangingFiles named = namedBy([&] {
      saveWorkflow().execute(volume(), [&](const Volume& v) {
        writer.stop();
        mounts_.unmount(v.mountPath());
      });
    });
    tally.add(named);
    EXPECT_TRUE(named.empty());
    holdsAVersionSince(began);
    EXPECT_EQ(readFile(mountPath_ / "numbers.txt"), readFile(snapshot_ / "numbers.txt"));
    EXPECT_EQ(readFile(snapshot_ / "notes.txt"), "notes");
    EXPECT_EQ(markers(), "save=absent restore=absent");
  }
}

// A first save has no earlier version to keep: a file rewritten all through it is kept as it was
// read and named, never dropped (rclone removes a copy that no longer matches the size listed).
TEST_F(ChangingFileSave, AFirstSaveKeepsEveryFileAndNamesTheOnesThatChanged) {
  Tally tally;
  for (int round = 0; round < changingFileRounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(container_);
    mounts_.mount(mountPath_, 256);
    writeTree(mountPath_, {{"notes.txt", "notes"}, {"sub/", ""}, {"sub/b.txt", "b"}});
    writeFile(mountPath_ / "big.bin", Rewriter::kFirst);
    Rewriter rewriter(mountPath_ / "big.bin");
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 30 * (round % 3)));
    const auto uploaded = saveWorkflow().upload(volume(), PendingSyncMarker::Trigger::unmount);
    rewriter.stop();
    tally.add(uploaded.changing);
    EXPECT_TRUE(uploaded.changing.keptEarlierVersion.empty());
    holdsAVersion(snapshot_ / "big.bin", "big.bin", uploaded.changing, std::nullopt, Rewriter::isWhole);
    EXPECT_EQ(readFile(snapshot_ / "notes.txt"), "notes");
    EXPECT_EQ(readFile(snapshot_ / "sub" / "b.txt"), "b");
    mounts_.unmountIfMounted(mountPath_);
  }
}

// An rclone that refuses the log the second time too: the save still ends (the volume unmounted,
// the rest saved and copied back), as a partial one that names the log. rclone left no copy of it:
// the saved copy is the log as it read then, which holds the earlier save's whole and what was
// appended since.
TEST_F(ChangingFileSave, ALogRefusedTwiceIsSavedAsItReadsThenAndTheSaveSaysSo) {
  mountedWithALog();
  const fs::path refusal = dir_ / "refusal";
  writeFile(
      refusal,
      R"j({"level":"error","msg":"Failed to copy: can't copy - source file is being updated","object":"growing.log"})j"
      "\n");
  test::writeScript(wrapper_, "printf '%s\\n' \"$1\" >> '" + calls_.string() +
                                  "'\ncase \"$*\" in *--local-no-check-updated*) cat '" + refusal.string() +
                                  "' >&2; exit 6;; esac\nexec '" + rclone_->string() + "' \"$@\"");
  writeFile(mountPath_ / "notes.txt", "changed before the unmount");
  Appender appender(mountPath_ / "growing.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::size_t before = appender.size();
  try {
    saveWorkflow().execute(volume(), detach());
    ADD_FAILURE() << "the save counted as whole";
  } catch (const SyncError& error) {
    EXPECT_EQ(error, SyncError::changingFiles({{}, {}, {"growing.log"}}));
    EXPECT_EQ(error.errorDescription(),
              "The save is partial: 1 file grew while it was saved: growing.log. The saved copy has it as it was "
              "read, which holds all of its earlier version and what was appended to it by then; everything else "
              "was saved.");
  }
  const std::string written = appender.written();
  appender.stop();
  EXPECT_FALSE(TmpfsMounts::isMountPoint(mountPath_));
  EXPECT_TRUE(holdsAtLeast(readFile(snapshot_ / "growing.log"), written, before));
  EXPECT_EQ(readFile(snapshot_ / "notes.txt"), "changed before the unmount");
  EXPECT_EQ(readFile(mountPath_ / "notes.txt"), "changed before the unmount");
  EXPECT_EQ(markers(), "save=absent restore=absent");
}

}  // namespace
}  // namespace tolvane
