/*
 * Drives the command line tool as a separate process through the life of a volume: create, list,
 * info, mount, unmount and delete. After a step the tests compare the exit status and the text
 * with what the tool left behind: mount state, registered volumes and files in the folder. Steps
 * within a test build on each other, so removing one changes what the later ones see. Runs with
 * captured streams cover behaviour without a terminal, while the pty runs cover prompts, keys and
 * status lines. Child processes act as holders of a busy volume or of its claim.
 */
#include "VolumeToolFixture.h"
#include "core/model/ClaimRole.h"
#include "core/mounting/VolumeUnmountClaimStore.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/rclone/RCloneRunner.h"
#include "platform/MountPointProbe.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/ParkedChild.h"
#include "support/PtySession.h"
#include "support/TerminalRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tolvane::test {
namespace {

// Standard error that is not a terminal gets no status lines.
void expectNoStatusLines(const ProcessOutput& run) {
  // Redrawing a line takes an escape sequence or a carriage return, so either one in the captured
  // text means that terminal output reached a plain stream.
  EXPECT_EQ(run.err.find("\x1b["), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
}

// One volume goes through its whole life here, and it is referred to in turn by path, by name, by
// name in another case and by URL. The trees taken along the way (original, inMemory,
// beforeDelete) are the reference for the steps after them.
TEST_F(VolumeTool, CreateListInfoSaveMountAgainSkipSaveAndDeleteKeepingTheFolder) {
  const fs::path folder = folderWithContent("Work");
  const Tree original = treeOf(folder);
  const std::string path = folder.string();

  const ProcessOutput created = tool({"create", path, "--size", "64MB", "--name", "Work Files"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, "Created \"Work Files\" mounted at \"" + path + "\" (64 MB)\nURL: ram://Work%20Files\n");
  expectNoStatusLines(created);
  ASSERT_TRUE(isOurTmpfs(folder));
  // The tmpfs hides the folder underneath it, so an equal tree shows that the content was copied
  // into memory and not merely left on disk.
  EXPECT_EQ(treeOf(folder), original);

  const ProcessOutput listed = tool({"list"});
  EXPECT_EQ(listed.status, 0);
  // The whole table is compared, so column widths count too: each column is as wide as its longest
  // cell, with two spaces between columns.
  EXPECT_EQ(listed.out, "URL                 SIZE   STATE    MOUNT PATH\nram://Work%20Files  64 MB  mounted  " + path + "\n");
  const ProcessOutput table = tool({"info", path});
  EXPECT_EQ(table.status, 0);
  EXPECT_NE(table.out.find("state                   mounted\n"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("sync-enabled            yes\n"), std::string::npos) << table.out;
  const ProcessOutput json = tool({"info", "Work Files", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json info = nlohmann::json::parse(json.out);
  EXPECT_EQ(info["mountPath"], path);
  EXPECT_EQ(info["mounted"], true);
  EXPECT_EQ(info["sizeInMB"], 64);
  // The capacity is in bytes while sizeInMB is in units of 1048576: 64 * 1048576 = 67108864.
  EXPECT_EQ(info["capacity"]["totalBytes"], 64 * 1048576);
  EXPECT_EQ(info["url"], "ram://Work%20Files");

  // Work in memory: a changed file, a removed one, new files, an absolute link, a new empty folder.
  writeFile(folder / "a.txt", "alpha, changed in memory");
  // A save that only copied files over would leave b.txt in the folder. Removing it here makes the
  // comparison after the unmount prove that deletions are carried over as well.
  fs::remove(folder / "nested" / "deeper" / "b.txt");
  writeFile(folder / "nested" / "c.txt", "charlie");
  fs::create_symlink("/etc/hostname", folder / "absolute-link");
  fs::create_directories(folder / "fresh" / "empty-too");
  const Tree inMemory = treeOf(folder);
  // Guards the comparisons that follow: if the edits had changed nothing, an unmount that saved
  // nothing would pass them too.
  ASSERT_NE(inMemory, original);

  const ProcessOutput saved = tool({"unmount", "ram://Work%20Files"});
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "Unmounted \"Work Files\" (saved)\n");
  expectNoStatusLines(saved);
  // This has to hold before the tree is read again. With the tmpfs gone, treeOf sees the folder on
  // disk, so the next check is about saved content and not about memory.
  EXPECT_FALSE(MountPointProbe::isMountPoint(path));
  EXPECT_EQ(treeOf(folder), inMemory);  // exactly the memory's content, the removed file gone too

  // The volume was created as "Work Files"; the lower case spelling must find it, while the answer
  // still prints the stored name.
  const ProcessOutput mounted = tool({"mount", "work files"});
  EXPECT_EQ(mounted.status, 0) << mounted.err;
  EXPECT_EQ(mounted.out, "Mounted \"Work Files\" at \"" + path + "\" (restored from snapshot)\n");
  ASSERT_TRUE(isOurTmpfs(folder));
  EXPECT_EQ(treeOf(folder), inMemory);

  // Mounting what is mounted changes nothing and says the same.
  const ProcessOutput again = tool({"mount", path});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, mounted.out);

  // The file is written while the volume is mounted, so it exists in memory only. After
  // --skip-save the folder must equal the last save, inMemory, without it.
  writeFile(folder / "discarded.txt", "never saved");
  const ProcessOutput skipped = tool({"unmount", path, "--skip-save"});
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_EQ(skipped.out, "Unmounted \"Work Files\"\n");
  EXPECT_FALSE(MountPointProbe::isMountPoint(path));
  EXPECT_EQ(treeOf(folder), inMemory);

  // Nothing mounted: said plainly, and not a success.
  const ProcessOutput nothing = tool({"unmount", path});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err, "tolvane: \"Work Files\" is not mounted at " + path + "; nothing to unmount\n");

  // Mounted once more so that the delete meets a live volume holding a change that no unmount has
  // saved.
  ASSERT_EQ(tool({"mount", "ram://Work%20Files"}).status, 0);
  writeFile(folder / "last.txt", "last words");
  const Tree beforeDelete = treeOf(folder);
  // With --keep the folder outlives the volume, and last.txt must be in it although it was written
  // after the last save. --force takes the place of the confirmation.
  const ProcessOutput deleted = tool({"delete", "Work Files", "--keep", "--force"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "Deleted \"Work Files\" (folder kept at " + path + ")\n");
  EXPECT_FALSE(MountPointProbe::isMountPoint(path));
  EXPECT_EQ(treeOf(folder), beforeDelete);
  EXPECT_TRUE(registered().empty());
  // Without rows the columns shrink to their headings, which is why this header is narrower than
  // the one listed above.
  EXPECT_EQ(tool({"list", "--all"}).out, "URL  SIZE  STATE  MOUNT PATH\n");
}

// A new volume has no saved copy: over an empty or a missing folder it starts empty without a word
// of a restore. Only a volume with something saved is restored over an empty folder, and says so.
TEST_F(VolumeTool, ANewVolumeOverAnEmptyOrMissingFolderSaysNothingOfASavedCopy) {
  // Only "Empty" is created. "Missing" is left out so that the tool has to cope with a folder that
  // does not exist yet.
  fs::create_directories(root_ / "Empty");
  for (const fs::path& folder : {root_ / "Empty", root_ / "Missing"}) {
    SCOPED_TRACE(folder.filename().string());
    const ProcessOutput created = tool({"create", folder.string(), "--size", "16MB"});
    EXPECT_EQ(created.status, 0) << created.err;
    // Standard error must be completely empty, which rules out the restore notice that the second
    // half of the test expects.
    EXPECT_EQ(created.err, "");
    EXPECT_TRUE(isOurTmpfs(folder));
    EXPECT_TRUE(treeOf(folder).empty());
  }

  // Written into the mounted volume, so the unmount below is what brings it to disk. No --name was
  // given, and the volume answers to the folder's name, "Empty".
  writeFile(root_ / "Empty" / "kept.txt", "saved");
  ASSERT_EQ(tool({"unmount", "Empty"}).status, 0);
  // Removes the file from the folder while nothing is mounted. The folder is empty again, but this
  // time a saved copy exists, so the next mount has something to restore from.
  fs::remove(root_ / "Empty" / "kept.txt");
  const ProcessOutput restored = tool({"mount", "Empty"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_NE(restored.err.find("the folder is empty or missing; the volume is restored from its saved copy"),
            std::string::npos)
      << restored.err;
  EXPECT_EQ(readFile(root_ / "Empty" / "kept.txt"), "saved");
}

// The confirmation defaults to no. The refused answers run against one and the same volume, so a
// single answer wrongly taken as a yes would also break the rounds after it.
TEST_F(VolumeTool, DeleteAsksFirstAndThenDeletesTheFolder) {
  const fs::path folder = folderWithContent("Scratch");
  ASSERT_EQ(tool({"create", folder.string(), "-s", "16M"}).status, 0);

  // Expected both when no input is given and when the input is an empty line. Other text that is
  // not a yes gets the plain "aborted".
  const std::string noAnswer = "aborted: no answer, and standard input is not a terminal; --force confirms without one";
  for (const auto& [answer, abort] :
       std::vector<std::pair<std::optional<std::string>, std::string>>{{"n\n", "aborted"},
                                                                       {" y\n", "aborted"},
                                                                       {std::nullopt, noAnswer},
                                                                       {"\n", noAnswer},
                                                                       {"ye\n", "aborted"}}) {
    // The answers are matched strictly: " y" is refused for its leading space and "ye" for being
    // only part of "yes". Letter case does not matter, as "YES" further down is accepted.
    const ProcessOutput refused = tool({"delete", "Scratch"}, answer);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // The question goes to standard error and ends without a line break, so the abort message
    // follows on the same line. Standard output stays empty for scripts.
    EXPECT_EQ(refused.err, "Delete \"Scratch\" at \"" + folder.string() +
                               "\" and delete the folder? [y/N] tolvane: " + abort + "\n");
  }
  EXPECT_TRUE(isOurTmpfs(folder));
  EXPECT_EQ(registered().size(), 1u);

  // The same command without --keep: after a yes the folder itself goes too, not just the mount
  // and the registration.
  const ProcessOutput deleted = tool({"delete", "ram://Scratch"}, std::string("YES\n"));
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "Deleted \"Scratch\" (folder deleted)\n");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(registered().empty());
}

// The reference "." only means something relative to the working directory, so the tool has to
// resolve it while it is still inside the volume that it is about to unmount.
TEST_F(VolumeTool, UnmountDotFromInsideTheVolume) {
  const fs::path folder = folderWithContent("Inside");
  ASSERT_EQ(tool({"create", folder.string(), "--size", "32MB"}).status, 0);
  writeFile(folder / "written.txt", "kept");
  const Tree inMemory = treeOf(folder);

  // The tool starts with its working directory in the volume; it must not keep the volume busy.
  const ProcessOutput run = tool({"unmount", "."}, std::nullopt, folder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Unmounted \"Inside\" (saved)\n");
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(treeOf(folder), inMemory);
}

// Delete is used because its question stops the tool at a known point, which gives the test time
// to look at the running process.
TEST_F(VolumeTool, TheToolLeavesTheVolumeOnceTheReferenceIsResolved) {
  const fs::path folder = folderWithContent("Left");
  ASSERT_EQ(tool({"create", folder.string(), "--size", "16MB"}).status, 0);
  // While the tool waits for its confirmation, its working directory is already "/".
  InteractiveTool deleting({::tolvane::test::toolProgram(), "delete", "."}, environment(), folder);
  // Waiting for the question comes first: it names the volume, so by then "." has been resolved.
  // Reading the link earlier could catch the tool before it moved.
  ASSERT_NE(deleting.readErrorUntil("[y/N] ").find("[y/N] "), std::string::npos) << deleting.error;
  // On Linux this link shows the current working directory of a running process, so the check
  // needs no help from the tool.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(deleting.pid()) + "/cwd"), fs::path("/"));
  deleting.answer("n\n");
  EXPECT_EQ(deleting.wait(), 1);
  EXPECT_TRUE(isOurTmpfs(folder));
}

// A process whose working directory lies in a mounted volume keeps it busy, and without a terminal
// nobody can be asked what to do about it.
TEST_F(VolumeTool, BusyVolumeWithoutATerminalIsIgnoredAndStillUnmounts) {
  const fs::path folder = folderWithContent("Busy");
  ASSERT_EQ(tool({"create", folder.string(), "--size", "32MB"}).status, 0);
  writeFile(folder / "written.txt", "saved before the detach");
  const Tree inMemory = treeOf(folder);
  // The child leaves with _exit when chdir fails, so it does not run the exit handlers and static
  // destructors it inherited from the test process.
  ParkedChild holder([&folder] {
    if (::chdir(folder.c_str()) != 0) ::_exit(1);
  });

  const ProcessOutput run = tool({"unmount", "Busy"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The notice goes to standard output and precedes the result. Its count is 1 because the child
  // is the one process holding the volume.
  EXPECT_EQ(run.out,
            "Ignoring 1 process(es) holding \u201CBusy\u201D (stdin is not a terminal).\n"
            "Unmounted \"Busy\" (saved)\n");
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  // The folder is read after the holder has ended, so what is compared is the saved content on
  // disk and not something the child still keeps alive.
  holder.stop();
  EXPECT_EQ(treeOf(folder), inMemory);
}

// The same volume and holder serve two runs: a cancelled one that must leave everything as it was,
// then a forced one that must go through.
TEST_F(VolumeTool, CancellingTheBusyPromptLeavesTheVolumeMounted) {
  const fs::path folder = folderWithContent("Held");
  ASSERT_EQ(tool({"create", folder.string(), "--size", "32MB"}).status, 0);
  ParkedChild holder([&folder] {
    if (::chdir(folder.c_str()) != 0) ::_exit(1);
  });
  PtySession unmount({::tolvane::test::toolProgram(), "unmount", "Held"}, environment(), root_);
  // The key choices end the prompt, so once they are read the heading and the holder's entry are
  // in the text as well.
  const std::string prompt = unmount.readUntil("[q]uit all / [i]gnore / [c]ancel", std::chrono::seconds(60));
  EXPECT_NE(prompt.find("1 process(es) are using \u201CHeld\u201D:"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("(" + std::to_string(holder.pid()) + "):"), std::string::npos) << prompt;
  EXPECT_TRUE(unmount.type("c"));
  EXPECT_EQ(unmount.finish(), 1) << unmount.output();
  // A terminal turns each line feed into a carriage return and a line feed, hence \r\n here where
  // the captured runs expect \n.
  EXPECT_NE(unmount.output().find("tolvane: Unmount cancelled; \"Held\" is still mounted.\r\n"), std::string::npos)
      << unmount.output();
  EXPECT_EQ(unmount.output().find("Unmounted"), std::string::npos) << unmount.output();
  EXPECT_TRUE(isOurTmpfs(folder));

  // --force asks nothing and goes ahead, holder or not.
  const ProcessOutput forced =
      runOnTerminal({::tolvane::test::toolProgram(), "unmount", "Held", "--force"}, environment(), {}, root_);
  EXPECT_EQ(forced.status, 0) << forced.out;
  EXPECT_EQ(forced.out.find("[q]uit all"), std::string::npos) << forced.out;
  EXPECT_NE(forced.out.find("Unmounted \"Held\" (saved)"), std::string::npos) << forced.out;
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
}

// The claim is taken in another process, under the app role, so that the tool meets it as a
// foreign one. Unmount and delete must both back off with status 1 and leave mount and
// registration alone.
TEST_F(VolumeTool, ClaimHeldByAnotherProcessIsReportedAndNothingIsDone) {
  const fs::path folder = folderWithContent("Claimed");
  ASSERT_EQ(tool({"create", folder.string(), "--size", "32MB"}).status, 0);
  const auto volumes = registered();
  ASSERT_EQ(volumes.size(), 1u);
  const Uuid id = volumes.front().id();
  ParkedChild app([this, id] {
    // The static pointer keeps the store alive after the lambda returns, for as long as the child
    // lives. A local store would be destroyed at the return, while the test needs the claim to
    // stay held.
    static VolumeUnmountClaimStore* claims = new VolumeUnmountClaimStore(data().string(), ClaimRole::app);
    if (claims->claim(id).kind != ClaimOutcome::Case::acquired) ::_exit(1);
  });

  const ProcessOutput unmount = tool({"unmount", "Claimed"});
  EXPECT_EQ(unmount.status, 1);
  EXPECT_EQ(unmount.out, "");
  // The use case's own warning line may come first.
  EXPECT_NE(unmount.err.find("tolvane: skipped \"Claimed\": claimed by app pid " + std::to_string(app.pid()) +
                             " (another unmount or delete is under way)\n"),
            std::string::npos)
      << unmount.err;
  EXPECT_TRUE(isOurTmpfs(folder));

  const ProcessOutput deleted = tool({"delete", "Claimed", "--force"});
  EXPECT_EQ(deleted.status, 1);
  EXPECT_EQ(deleted.out, "");
  // Only the start of the message is compared, and unlike the unmount message it names no role or
  // pid.
  EXPECT_NE(deleted.err.find("tolvane: skipped \"Claimed\": claimed by another process"), std::string::npos)
      << deleted.err;
  EXPECT_TRUE(isOurTmpfs(folder));
  EXPECT_EQ(registered().size(), 1u);

  // Nothing releases the claim explicitly; ending the process that holds it has to be enough for
  // the next unmount to succeed.
  app.stop();
  const ProcessOutput freed = tool({"unmount", "Claimed"});
  EXPECT_EQ(freed.status, 0) << freed.err;
  EXPECT_EQ(freed.out, "Unmounted \"Claimed\" (saved)\n");
}

// First come refusals with nothing registered, then one valid create, then a second create for the
// same folder. The order matters, because the early rows expect that no volume matches.
TEST_F(VolumeTool, SizeBoundsAndReferenceRefusalsRegisterNothing) {
  const fs::path folder = folderWithContent("Refused");
  struct Row {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const std::string path = folder.string();
  // The rows cover both kinds of size error: 15MB parses but is below the minimum of 16, while 512
  // has no unit and 0.5GB is not a whole number, so neither parses. The other rows use references
  // that match nothing, including a path whose folder does exist.
  const std::vector<Row> before{
      {.arguments = {"create", path, "--size", "15MB"}, .status = 1, .err = "tolvane: size must be at least 16 MB\n"},
      {.arguments = {"create", path, "--size", "512"},
       .status = 1,
       .err = "tolvane: cannot parse size '512' (expected forms: 512MB, 1GB, 2G)\n"},
      {.arguments = {"create", path, "--size", "0.5GB"},
       .status = 1,
       .err = "tolvane: cannot parse size '0.5GB' (expected forms: 512MB, 1GB, 2G)\n"},
      {.arguments = {"create", "ram://Refused", "--size", "16MB"},
       .status = 1,
       .err = "tolvane: 'ram://Refused' is a ram:// reference but no matching volume exists\n"},
      {.arguments = {"mount", "Refused"},
       .status = 1,
       .err = "tolvane: no volume matches 'Refused' in the repository\n"},
      {.arguments = {"unmount", path},
       .status = 1,
       .err = "tolvane: no volume matches '" + path + "' in the repository\n"},
      {.arguments = {"delete", "ram://Refused", "--force"},
       .status = 1,
       .err = "tolvane: no volume matches 'ram://Refused' in the repository\n"},
  };
  for (const Row& row : before) {
    // Names the failing row by command and first argument, e.g. "mount Refused".
    SCOPED_TRACE(row.arguments[0] + " " + row.arguments[1]);
    const ProcessOutput run = tool(row.arguments);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, row.err);
  }
  // Even at 1000 MB to the G this is 9,999,999,000 MB, more than 32 bits can hold. It must be
  // reported as too large and not wrap round to a size that passes.
  const ProcessOutput tooLarge = tool({"create", path, "--size", "9999999G"});
  EXPECT_EQ(tooLarge.status, 1);
  // rfind with position 0 matches only at the start of the text, so this is a prefix check; the
  // limit printed after it is left open.
  EXPECT_EQ(tooLarge.err.rfind("tolvane: size must be at most ", 0), 0u) << tooLarge.err;
  EXPECT_FALSE(MountPointProbe::isMountPoint(path));
  EXPECT_TRUE(registered().empty());

  // 16MB is accepted, so the lower bound is inclusive.
  ASSERT_EQ(tool({"create", path, "--size", "16MB"}).status, 0);
  // The same folder again, typed relative to the working directory: the stored path is named.
  const ProcessOutput twice = tool({"create", "./Refused/", "--size", "16MB"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "tolvane: a volume is already registered for './Refused/' (" + path + ")\n");
  EXPECT_EQ(registered().size(), 1u);
}

// rclone refuses a file larger than the whole volume before writing it, so the volume never looks
// full; the tool must still say the folder is too large, and keep nothing mounted or registered.
TEST_F(VolumeTool, AFolderHoldingOneFileLargerThanTheVolumeIsTooLarge) {
  const fs::path folder = root_ / "Big";
  fs::create_directories(folder);
  {
    // The inner block closes the stream before the tool runs. Otherwise part of the data could
    // still sit in the stream's buffer and the file would look smaller than it is.
    std::ofstream file(folder / "big.bin", std::ios::binary);
    const std::string block(1 << 20, 'x');
    // 20 blocks of 1,048,576 bytes make 20,971,520 bytes, against 16,777,216 for a 16 MB volume.
    for (int i = 0; i < 20; ++i) file << block;
  }
  const ProcessOutput created = tool({"create", folder.string(), "--size", "16MB"});
  EXPECT_EQ(created.status, 1);
  EXPECT_NE(created.err.find("tolvane: Cannot create: the folder at " + folder.string() + " holds "),
            std::string::npos)
      << created.err;
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_TRUE(registered().empty());
  // The failed create must not have touched the user's file: 20 << 20 is the 20,971,520 bytes
  // written above.
  EXPECT_EQ(fs::file_size(folder / "big.bin"), 20u << 20);
}

// The load failure does not make list fail: it exits with 0 and prints the bare header. A command
// that needs a particular volume fails instead, with its usual message for no match.
TEST_F(VolumeTool, AnUnreadableRepositoryIsAnEmptyListAndSaidSo) {
  fs::create_directories(data() / "repository.db");  // a folder where the database should be
  const ProcessOutput listed = tool({"list", "--all"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "URL  SIZE  STATE  MOUNT PATH\n");
  // An error line reaches standard error without --debug.
  EXPECT_NE(listed.err.find("Failed to load repository: "), std::string::npos) << listed.err;
  EXPECT_NE(listed.err.find(". Starting with empty list."), std::string::npos) << listed.err;
  const ProcessOutput unmount = tool({"unmount", "Anything"});
  EXPECT_EQ(unmount.status, 1);
  EXPECT_NE(unmount.err.find("tolvane: no volume matches 'Anything' in the repository\n"), std::string::npos);
}

TEST_F(VolumeTool, StatusLinesOnATerminalOnly) {
  const fs::path folder = folderWithContent("Shown");
  const ProcessOutput run = runOnTerminal({::tolvane::test::toolProgram(), "create", folder.string(), "--size", "16MB"},
                                          environment(), {}, root_);
  EXPECT_EQ(run.status, 0) << run.out;
  // The carriage return goes to the start of the line and ESC[K clears to its end, so each status
  // line overwrites the one before it. The bar starts with its mark in the first cell.
  const std::string label = "\r\x1b[K[#\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7] Creating \"Shown\"\u2026";
  const auto shown = run.out.find(label);
  ASSERT_NE(shown, std::string::npos) << run.out;
  // The status line is cleared before the result line starts.
  const auto result = run.out.find("Created \"Shown\"");
  ASSERT_NE(result, std::string::npos) << run.out;
  EXPECT_LT(shown, result);
  // Searches backwards from the result for the last status line drawn. The clearing sequence must
  // come after that line and before the result, or remains of the status would share the result's
  // line.
  const auto lastLabel = run.out.rfind("Creating \"Shown\"\u2026", result);
  EXPECT_NE(run.out.find("\r\x1b[K", lastLabel), std::string::npos) << run.out;
  EXPECT_LT(run.out.find("\r\x1b[K", lastLabel), result) << run.out;
}

// Follows the stages of a saving unmount on a terminal in the order they appear: idle notice, save
// status, result.
TEST_F(VolumeTool, UnmountOnATerminalShowsTheSaveStage) {
  const fs::path folder = folderWithContent("Staged");
  ASSERT_EQ(tool({"create", folder.string(), "--size", "64MB"}).status, 0);
  // Enough files that the save outlasts a few spinner ticks.
  for (int i = 0; i < 400; ++i) writeFile(folder / "many" / (std::to_string(i) + ".txt"), std::string(4096, 'x'));
  const ProcessOutput run =
      runOnTerminal({::tolvane::test::toolProgram(), "unmount", "Staged"}, environment(), {}, root_);
  EXPECT_EQ(run.status, 0) << run.out;
  // In a terminal with nobody holding the volume the prompt only says so, then the save shows.
  EXPECT_NE(run.out.find("All files are now idle, proceeding to save the snapshot..."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("] Saving\u2026"), std::string::npos) << run.out;
  // The clearing sequence must stand directly before the result, which shows that the last status
  // line was wiped first.
  EXPECT_NE(run.out.find("\r\x1b[KUnmounted \"Staged\" (saved)\r\n"), std::string::npos) << run.out;
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  // 399.txt is the last file the loop wrote, so its full size on disk speaks for the save having
  // run to the end.
  EXPECT_EQ(fs::file_size(folder / "many" / "399.txt"), 4096u);
}

// An unmount without a save shows only the copy back of the last save into a folder behind it.
TEST_F(VolumeTool, UnmountWithoutASaveOnATerminalShowsTheCopyBack) {
  const fs::path folder = folderWithContent("Staged");
  ASSERT_EQ(tool({"create", folder.string(), "--size", "64MB"}).status, 0);
  for (int i = 0; i < 400; ++i) writeFile(folder / "many" / (std::to_string(i) + ".txt"), std::string(4096, 'x'));
  // Makes a save while the volume stays mounted. The unmount below skips its own save, so this one
  // is the only source from which the files can reach the folder.
  periodicSave(registered().at(0));
  // A copy back slow enough to outlast a few spinner ticks.
  auto slowed = environment();
  // rclone reads this variable as its --bwlimit option. At 1 MiB per second the 400 * 4096 =
  // 1,638,400 bytes need about one and a half seconds.
  slowed["RCLONE_BWLIMIT"] = "1M";
  const ProcessOutput run =
      runOnTerminal({::tolvane::test::toolProgram(), "unmount", "Staged", "--skip-save"}, slowed, {}, root_);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("] Reimporting\u2026"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Saving"), std::string::npos) << run.out;
  // Without the "(saved)" suffix, because this unmount made no save of its own.
  EXPECT_NE(run.out.find("\r\x1b[KUnmounted \"Staged\"\r\n"), std::string::npos) << run.out;
  EXPECT_FALSE(MountPointProbe::isMountPoint(folder.string()));
  EXPECT_EQ(fs::file_size(folder / "many" / "399.txt"), 4096u);
}

}  // namespace
}  // namespace tolvane::test
