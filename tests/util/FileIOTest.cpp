/*
 * Checks the file helpers on a real file system: full writes to a descriptor, private folders,
 * atomic replacement, whole reads and flushes. The atomic write cases are rows of one table: each
 * row prepares a folder, a forked child does the write, and the parent judges the result. The
 * child shares no memory with the parent, so what it learns comes back as two numbers or as the
 * state of the disk. Cases about permissions need their files handed to the plain user before the
 * child starts.
 */
#include "util/FileIO.h"

#include "support/FileText.h"
#include "support/TempDir.h"
#include "PlainUserRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using Step = AtomicWriteError::Step;

// Follows links and keeps the permission bits together with setuid, setgid and sticky. A failed
// stat gives 07777, which equals none of the modes expected here, so a missing file fails the
// comparison.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

// Every name in `folder` other than the ones given: the temporary files a write left behind.
std::vector<std::string> strayNames(const fs::path& folder, const std::vector<std::string>& expected) {
  std::vector<std::string> stray;
  // With an error code, a folder that cannot be opened gives an empty list instead of an
  // exception, so a caller has to make the folder listable first.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) stray.push_back(name);
  }
  return stray;
}

TEST(WriteAll, WritesEveryByteOrGivesTheError) {
  test::TempDir dir;
  const auto file = dir / "out";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // 3145735 bytes: the odd 7 at the end make sure that a short last piece is written too.
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  EXPECT_FALSE(writeAll(fd, big));
  // Writing nothing succeeds and must add nothing, which the comparison with `big` below confirms.
  EXPECT_FALSE(writeAll(fd, ""));
  ::close(fd);
  EXPECT_EQ(test::readFile(file), big);

  EXPECT_EQ(writeAll(-1, "x"), std::errc::bad_file_descriptor);
}

TEST(PrivateDirectory, MakesEveryMissingFolderPrivateAndLeavesExistingOnesAlone) {
  test::TempDir dir;
  fs::create_directories(dir / "open");
  // 0750 differs from the 0700 of new folders, so tightening the existing folder would show in the
  // check below.
  fs::permissions(dir / "open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const mode_t umaskBefore = ::umask(0);  // 0700 whatever the umask, and not wider without one
  // The result is kept and checked only after the umask is back, because the umask belongs to the
  // whole process.
  const auto error = createPrivateDirectories(dir / "open" / "a" / "b");
  ::umask(umaskBefore);

  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(modeOf(dir / "open"), 0750u);
  EXPECT_EQ(modeOf(dir / "open" / "a"), 0700u);
  EXPECT_EQ(modeOf(dir / "open" / "a" / "b"), 0700u);
  EXPECT_FALSE(createPrivateDirectories(dir / "open" / "a" / "b")) << "an existing folder is fine";
  // An empty path asks for no folder and counts as success.
  EXPECT_FALSE(createPrivateDirectories({}));
}

TEST(PrivateDirectory, AFileInTheWayIsNotADirectory) {
  test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  // The first path ends at the file and the second has to pass through it; both must give the same
  // error and leave the file alone.
  EXPECT_EQ(createPrivateDirectories(dir / "file"), std::errc::not_a_directory);
  EXPECT_EQ(createPrivateDirectories(dir / "file" / "below"), std::errc::not_a_directory);
  EXPECT_TRUE(fs::is_regular_file(dir / "file"));
}

// One atomic write into "<folder>/target", which holds "old" (0644) beforehand. The write runs in a
// child process as a plain user, so that folder permissions apply also when the suite runs as root.
struct AtomicWriteCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  std::string_view name;
  Durability durability = Durability::atomic;
  mode_t mode = 0600;
  std::string bytes = "new";
  // Changes the prepared folder; returns the path to write (the target when it returns nothing).
  std::function<std::optional<fs::path>(const fs::path& folder)> arrange = {};
  // The writer's limit on the size of a file it writes (RLIMIT_FSIZE).
  rlim_t fileSizeLimit = RLIM_INFINITY;
  // 0 when the write succeeds.
  int error = 0;
  // Compared only when `error` is not 0.
  Step step = Step::openDirectory;
};

// GoogleTest finds this function through the argument's namespace and prints the row's name in
// place of its raw bytes.
void PrintTo(const AtomicWriteCase& row, std::ostream* out) { *out << row.name; }

class AtomicWrite : public ::testing::TestWithParam<AtomicWriteCase> {};

TEST_P(AtomicWrite, ReplacesTheFileWholeOrLeavesTheOldOne) {
  const AtomicWriteCase& row = GetParam();
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0711));  // the plain user passes through, no more
  const fs::path folder = dir / "folder";
  fs::create_directory(folder);
  test::writeFile(folder / "target", "old");
  fs::permissions(folder / "target", fs::perms(0644));
  // Ownership changes before `arrange` runs, so a row that adds something the plain user must own
  // hands it over itself, as TargetIsAFolder does.
  test::giveToPlainUser(folder);
  const fs::path target = row.arrange ? row.arrange(folder).value_or(folder / "target") : folder / "target";

  // The body only returns numbers and makes no test assertions: a failure recorded in the child
  // would never reach the parent's results.
  const auto outcome = test::runAsPlainUser([&]() -> std::array<int, 2> {
    ::umask(077);  // the mode is exact whatever the umask
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past this limit fails with EFBIG instead of killing the child.
    // WriteFailsHalfWay offers 65536 bytes against a limit of 4096, so part of the content can
    // reach the disk before the error. The limit holds for the child alone.
    const rlimit limit{row.fileSizeLimit, row.fileSizeLimit};
    // No errno is -1, so a child that cannot set its limit fails the row whatever the row expects.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return {-1, -1};
    try {
      writeFileAtomically(target, row.bytes, row.mode, row.durability);
      return {0, 0};
    } catch (const AtomicWriteError& error) {
      // An exception cannot cross the process boundary, so its code and step travel as plain
      // integers.
      return {error.code().value(), static_cast<int>(error.step())};
    }
  });
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);  // let the checks below list it
  ASSERT_TRUE(outcome) << "the writer did not report back";

  if (row.error == 0) {
    EXPECT_EQ((*outcome)[0], 0) << std::error_code((*outcome)[0], std::generic_category()).message();
    EXPECT_EQ(test::readFile(target), row.bytes);
    // Renaming over a link replaces the link itself; a write that followed it would leave the link
    // in place.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(modeOf(target), row.mode);
    // Only the row with the link makes a victim, which is the old target under another name.
    if (fs::exists(folder / "victim")) {
      EXPECT_EQ(test::readFile(folder / "victim"), "old") << "written through a link";
    }
  } else {
    EXPECT_EQ((*outcome)[0], row.error) << std::error_code((*outcome)[0], std::generic_category()).message();
    EXPECT_EQ((*outcome)[1], static_cast<int>(row.step));
    // The old file is checked under its own name even when the row wrote to another path, as
    // MissingFolder and TargetIsAFolder do.
    if (fs::is_regular_file(fs::symlink_status(folder / "target"))) {
      EXPECT_EQ(test::readFile(folder / "target"), "old");
      EXPECT_EQ(modeOf(folder / "target"), 0644u);
    }
  }
  if (fs::is_directory(folder)) {
    // One list of allowed names serves all rows, and any other name counts as a leftover. Only the
    // top level of the folder is listed, not what lies inside "sub".
    EXPECT_EQ(strayNames(folder, {"target", "victim", "sub", "fresh"}), std::vector<std::string>()) << "a temporary file stayed";
  }
}

// Mode 0300: the owner can create and rename entries, but opening the folder for reading gives
// EACCES.
const fs::perms kChangeButNotList = fs::perms::owner_write | fs::perms::owner_exec;

// Rows name only what differs from the defaults of AtomicWriteCase. One row can be run alone
// through its name, for example FileIO/AtomicWrite.ReplacesTheFileWholeOrLeavesTheOldOne/NewFile.
INSTANTIATE_TEST_SUITE_P(
    FileIO, AtomicWrite,
    ::testing::Values(
        AtomicWriteCase{.name = "Atomic", .durability = Durability::atomic, .mode = 0600},
        AtomicWriteCase{.name = "DurableWithAnExactWideMode", .durability = Durability::durable, .mode = 0755},
        AtomicWriteCase{.name = "EmptyContent", .durability = Durability::durable, .bytes = ""},
        AtomicWriteCase{.name = "LargerThanOneWrite", .bytes = std::string(5 * 1024 * 1024 + 3, 'z')},
        AtomicWriteCase{.name = "NewFile",
                        .arrange = [](const fs::path& folder) { return std::optional(folder / "fresh"); }},
        AtomicWriteCase{.name = "ALinkIsReplacedNotFollowed",
                        .arrange =
                            [](const fs::path& folder) {
                              fs::rename(folder / "target", folder / "victim");
                              // The link is relative, so it leads to the victim beside it.
                              fs::create_symlink("victim", folder / "target");
                              return std::nullopt;
                            }},
        AtomicWriteCase{.name = "AtomicNeedsNoListingOfTheFolder",
                        .durability = Durability::atomic,
                        .arrange =
                            [](const fs::path& folder) {
                              // Write and search permission must be enough here; the next row
                              // meets the same folder with durable and has to fail.
                              fs::permissions(folder, kChangeButNotList);
                              return std::nullopt;
                            }},
        AtomicWriteCase{.name = "DurableMustOpenTheFolderToFlushIt",
                        .durability = Durability::durable,
                        .arrange =
                            [](const fs::path& folder) {
                              // The failure has to come before the replacement, so the target must
                              // still read "old" with mode 0644.
                              fs::permissions(folder, kChangeButNotList);
                              return std::nullopt;
                            },
                        .error = EACCES,
                        .step = Step::openDirectory},
        AtomicWriteCase{.name = "MissingFolder",
                        .arrange = [](const fs::path& folder) { return std::optional(folder / "missing" / "target"); },
                        .error = ENOENT,
                        .step = Step::openDirectory},
        AtomicWriteCase{.name = "FolderNotWritable",
                        .durability = Durability::durable,
                        .arrange =
                            [](const fs::path& folder) {
                              // 0500 still lets the folder be opened and listed, so the durable
                              // write gets past openDirectory and stops where it needs a new
                              // entry.
                              fs::permissions(folder, fs::perms(0500));
                              return std::nullopt;
                            },
                        .error = EACCES,
                        .step = Step::createTemporary},
        AtomicWriteCase{.name = "WriteFailsHalfWay",
                        .durability = Durability::durable,
                        .bytes = std::string(64 * 1024, 'x'),
                        .fileSizeLimit = 4096,
                        .error = EFBIG,
                        .step = Step::write},
        AtomicWriteCase{.name = "TargetIsAFolder",
                        .arrange =
                            [](const fs::path& folder) {
                              // The folder belongs to the plain user, so permissions do not stop
                              // the write: it gets as far as the rename, which cannot put a file
                              // over a folder.
                              fs::create_directories(folder / "sub" / "inside");
                              test::giveToPlainUser(folder / "sub");
                              return std::optional(folder / "sub");
                            },
                        .error = EISDIR,
                        .step = Step::rename}),
    [](const ::testing::TestParamInfo<AtomicWriteCase>& info) { return std::string(info.param.name); });

TEST(AtomicWriteAt, WritesIntoTheFolderOfTheDescriptorEvenWhenItsPathNowLeadsElsewhere) {
  test::TempDir dir;
  fs::create_directory(dir / "checked");
  // An open descriptor stays with the folder itself and not with its name, so the rename and the
  // link below do not change where it leads.
  const int folder = ::open((dir / "checked").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // The checked folder moves away and a link takes its name: the write must not follow the name.
  fs::rename(dir / "checked", dir / "moved");
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "checked");
  writeFileAtomicallyAt(folder, "launcher", "#!/bin/sh\n", 0755, Durability::durable);
  ::close(folder);

  EXPECT_EQ(test::readFile(dir / "moved" / "launcher"), "#!/bin/sh\n");
  EXPECT_EQ(modeOf(dir / "moved" / "launcher"), 0755u);
  // A write that looked up the old path again would land here.
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "launcher"));
  EXPECT_EQ(strayNames(dir / "moved", {"launcher"}), std::vector<std::string>());
}

TEST(ReadWholeFile, GivesEveryByteOrTheErrnoOfTheFailure) {
  test::TempDir dir;
  std::string binary(40000, '\0');
  // 7 shares no factor with 256, so every byte value comes up before the pattern repeats: 0, 7,
  // 14, and at index 37 the product 259, stored as 3.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  test::writeFile(dir / "binary", binary);
  test::writeFile(dir / "empty", "");
  test::writeFile(dir / "secret", "mine");
  // The plain user must be able to pass through this folder, so that the later EACCES comes from
  // the mode of "secret" and not from the way to it.
  fs::permissions(dir.path(), fs::perms(0711));
  test::giveToPlainUser(dir / "secret");
  fs::permissions(dir / "secret", fs::perms::none);

  struct Row {
    std::string_view name;
    fs::path path;
    std::optional<std::string> content;
    int error = 0;
  };
  const Row rows[] = {
      {"a file with every byte value", dir / "binary", binary},
      {"an empty file", dir / "empty", ""},
      {"a missing file", dir / "missing", std::nullopt, ENOENT},
      {"a folder", dir.path(), std::nullopt, EISDIR},
  };
  // Each row runs through both overloads: one reports through the error code and returns no
  // content, the other throws with the same errno.
  for (const auto& row : rows) {
    std::error_code error;
    EXPECT_EQ(readWholeFile(row.path, error), row.content) << row.name;
    EXPECT_EQ(error.value(), row.error) << row.name;
    if (row.content) {
      EXPECT_EQ(readWholeFile(row.path), *row.content) << row.name;
    } else {
      try {
        (void)readWholeFile(row.path);
        ADD_FAILURE() << row.name << ": no error";
      } catch (const std::system_error& thrown) {
        EXPECT_EQ(thrown.code().value(), row.error) << row.name;
        // The message has to name the path, as the errno alone does not tell which file failed.
        EXPECT_NE(std::string(thrown.what()).find(row.path.string()), std::string::npos) << thrown.what();
      }
    }
  }

  // A file its reader may not open: the plain user meets EACCES (root would read it).
  const auto outcome = test::runAsPlainUser([&]() -> std::array<int, 2> {
    std::error_code error;
    const auto content = readWholeFile(dir / "secret", error);
    // The content does not fit into two numbers, so only its presence and the errno come back.
    return {content.has_value() ? 1 : 0, error.value()};
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, (std::array<int, 2>{0, EACCES}));
}

TEST(Flushing, FoldersAndFileSystemsFlushOrGiveTheErrno) {
  test::TempDir dir;
  test::writeFile(dir / "file", "x");
  struct Row {
    std::string_view name;
    std::function<void(const fs::path&)> flush;
    fs::path path;
    int error = 0;
  };
  // The lambdas give both functions the one signature that the table's `flush` field takes.
  const auto directory = [](const fs::path& path) { fsyncDirectory(path); };
  const auto fileSystem = [](const fs::path& path) { syncFileSystem(path); };
  const Row rows[] = {
      {"a folder", directory, dir.path()},
      {"a missing folder", directory, dir / "missing", ENOENT},
      {"a file is not a folder", directory, dir / "file", ENOTDIR},
      {"the file system of a folder", fileSystem, dir.path()},
      {"the file system of a file", fileSystem, dir / "file"},
      {"the file system of nothing", fileSystem, dir / "missing", ENOENT},
  };
  for (const auto& row : rows) {
    try {
      row.flush(row.path);
      // Reached only when nothing was thrown, so a row that expects an error fails here.
      EXPECT_EQ(row.error, 0) << row.name << ": no error";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), row.error) << row.name << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace tolvane
