/*
 * Checks how a volume's container folder is named and found, and what happens to that folder when
 * it is cleaned up. The layout tests build names from a label and a UUID, then show that an
 * existing folder is matched by the UUID alone. The cleanup tests build small containers on disk
 * and pass them to cleanUpOrQuarantine, which either moves the folder below a recovery root or
 * removes it. Failures are injected through a file-operations object that wraps the real one.
 * Tests that compare time stamps pin TZ first, since the stamp is in local time.
 */
#include "core/model/Volume.h"
#include "core/persistence/SupportContainerCleanup.h"
#include "core/persistence/SyncContainerLayout.h"

#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using SupportContainerCleanup::Outcome;
using test::readFile;
using test::TempDir;
using test::writeFile;

const Uuid kId = *Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
// Kept in upper case because generated names spell the UUID this way, while parsing accepts lower
// case as well.
const std::string kIdText = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
    ::tzset();
  }
  // A variable that was unset before is unset again, not left as an empty string. tzset runs here
  // too, so that a restored TZ takes effect for later tests.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
    ::tzset();
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// ---- layout

TEST(SyncContainerLayout, ContainerNames) {
  struct Case {
    std::string label;
    std::string name;
  };
  // A slash becomes a hyphen and NUL characters are dropped. A label with nothing left also loses
  // the separating hyphen, so two NULs give the bare UUID, whereas "/" gives "-" plus the
  // separator, hence "--". The explicit lengths keep the embedded NULs, which a plain literal
  // conversion would cut off at.
  const Case cases[] = {
      {.label = "Work", .name = "Work-" + kIdText + ".noindex"},
      {.label = "a/b", .name = "a-b-" + kIdText + ".noindex"},
      {.label = std::string("nu\0l", 4), .name = "nul-" + kIdText + ".noindex"},
      {.label = "", .name = kIdText + ".noindex"},
      {.label = std::string("\0\0", 2), .name = kIdText + ".noindex"},
      {.label = "/", .name = "--" + kIdText + ".noindex"},
  };
  for (const auto& [label, name] : cases) EXPECT_EQ(SyncContainerLayout::containerName(kId, label), name) << label;
  EXPECT_EQ(SyncContainerLayout::containerDir(kId, "Work", "/data/sync"), fs::path("/data/sync/Work-" + kIdText + ".noindex"));
}

TEST(SyncContainerLayout, FolderUUID) {
  struct Case {
    std::string name;
    std::optional<Uuid> id;
  };
  // At most one ".noindex" is taken off, with case respected, and the last 36 characters must then
  // parse as a UUID. Whatever precedes them is ignored. The "not-a-uuid" row has 39 characters, so
  // it passes a length check and fails on parsing.
  const Case cases[] = {
      {.name = "3f2504e0-4f89-41d3-9a0c-0305e82c3301", .id = kId},
      {.name = kIdText + ".noindex", .id = kId},
      {.name = "Work-" + kIdText + ".noindex", .id = kId},
      {.name = "Work-" + kIdText, .id = kId},
      {.name = kIdText.substr(1), .id = std::nullopt},  // 35 characters
      {.name = kIdText.substr(1) + ".noindex", .id = std::nullopt},
      {.name = kIdText + ".NOINDEX", .id = std::nullopt},
      {.name = "Work-" + kIdText + ".noindex.noindex", .id = std::nullopt},
      {.name = "not-a-uuid-but-long-enough-for-the-test", .id = std::nullopt},
      {.name = "", .id = std::nullopt},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(SyncContainerLayout::folderUUID(name), id) << name;
}

TEST(SyncContainerLayout, AContainerIsFoundByItsUuidWhateverItsLabel) {
  TempDir dir;
  const fs::path root = dir / "sync";
  // The trailing slash on the mount path must not produce an empty label; the last real component,
  // "Work", is used.
  const Volume volume{kId, VolumeSize{512, SizeUnit::MB}, "/home/u/Work/"};
  EXPECT_EQ(SyncContainerLayout::folderLabel(volume), "Work");

  // Nothing there yet (not even the root): the name comes from the label.
  EXPECT_FALSE(SyncContainerLayout::resolveContainerDir(kId, root));
  // With no match on disk, containerDir still returns a usable path, while resolveContainerDir
  // returns an empty result. Callers can tell from the latter whether a container exists.
  EXPECT_EQ(SyncContainerLayout::containerDir(volume, root), root / ("Work-" + kIdText + ".noindex"));

  // Hidden entries and other volumes' containers do not count.
  fs::create_directories(root / ("." + kIdText + ".noindex"));
  fs::create_directories(root / "Other-00000000-0000-4000-8000-000000000000.noindex");
  EXPECT_EQ(SyncContainerLayout::containerDir(volume, root), root / ("Work-" + kIdText + ".noindex"));

  // A container of the same id under an older label is the volume's container.
  fs::create_directories(root / ("Renamed-" + kIdText));
  // This folder has no ".noindex" ending and still matches, so the path returned is the one on
  // disk and not a rebuilt name.
  EXPECT_EQ(SyncContainerLayout::resolveContainerDir(kId, root), root / ("Renamed-" + kIdText));
  EXPECT_EQ(SyncContainerLayout::containerDir(volume, root), root / ("Renamed-" + kIdText));
  EXPECT_FALSE(fs::exists(root / ("Work-" + kIdText + ".noindex")));  // nothing was created
}

TEST(SyncContainerLayout, PathsUnderTheDataDirectory) {
  TempDir dir;
  // Setting this variable moves the whole data directory below the temporary one, so the
  // parameterless root functions can be tested without touching the user's data.
  ScopedEnv data("TOLVANE_APP_SUPPORT_DIR", dir.path().c_str());
  const fs::path sync = dir / "sync";
  EXPECT_EQ(SyncContainerLayout::syncRoot(), sync);
  EXPECT_EQ(SyncContainerLayout::recoveredRoot(), dir / "recovered");
  EXPECT_EQ(SyncContainerLayout::snapshotDir(dir / "recovered/Work-20250314-092653"),
            dir / "recovered/Work-20250314-092653/snapshot");

  const fs::path container = sync / ("Work-" + kIdText + ".noindex");
  // Nothing exists under the sync root at this point, so these paths come from the id and label
  // alone.
  EXPECT_EQ(SyncContainerLayout::containerPath(kId, "Work"), container);
  EXPECT_EQ(SyncContainerLayout::latestContentSnapshotPath(kId, "Work"), container / "snapshot");
  EXPECT_EQ(SyncContainerLayout::latestContentStateURL(kId, "Work"), container / "state.json");
  EXPECT_EQ(SyncContainerLayout::savePendingURL(kId, "Work"), container / "save-pending.json");
  EXPECT_EQ(SyncContainerLayout::restorePendingURL(kId, "Work"), container / "restore-pending.json");
  EXPECT_EQ(SyncContainerLayout::legacyMirrorPendingURL(kId, "Work"), container / "mirror-pending.json");

  // A volume whose mount path moved keeps its container; its custom name plays no part.
  const fs::path existing = sync / ("Work-" + kIdText + ".noindex");
  fs::create_directories(existing);
  // Neither "Elsewhere" nor "Build Cache" occurs in the folder's name. The match on kId is what
  // leads each of these calls to the existing "Work-" folder.
  const Volume moved{kId, VolumeSize{1, SizeUnit::GB}, "/srv/Elsewhere", std::string("Build Cache")};
  EXPECT_EQ(SyncContainerLayout::containerPath(moved), existing);
  EXPECT_EQ(SyncContainerLayout::latestContentSnapshotPath(moved), existing / "snapshot");
  EXPECT_EQ(SyncContainerLayout::latestContentStateURL(moved), existing / "state.json");
  EXPECT_EQ(SyncContainerLayout::savePendingURL(moved), existing / "save-pending.json");
  EXPECT_EQ(SyncContainerLayout::restorePendingURL(moved), existing / "restore-pending.json");
  EXPECT_EQ(SyncContainerLayout::legacyMirrorPendingURL(moved), existing / "mirror-pending.json");
}

// ---- cleanup

// The real file system, with chosen operations made to fail the way an unprivileged user sees it.
class FailingFileOperations final : public ContainerFileOperations {
 public:
  // Each hook runs before the real operation with the same path. A hook that throws stops the
  // operation from touching the disk, and an empty hook lets it through unchanged.
  std::function<void(const fs::path&)> onRemoveTree;
  std::function<void(const fs::path&)> onCreateDirectories;

  bool exists(const fs::path& path) const override { return live().exists(path); }
  std::optional<std::vector<std::string>> entries(const fs::path& directory) const override {
    return live().entries(directory);
  }
  void createDirectories(const fs::path& directory) override {
    if (onCreateDirectories) onCreateDirectories(directory);
    live().createDirectories(directory);
  }
  void moveWithoutReplacing(const fs::path& from, const fs::path& to) override { live().moveWithoutReplacing(from, to); }
  void removeTree(const fs::path& path) override {
    if (onRemoveTree) onRemoveTree(path);
    live().removeTree(path);
  }
};

// The generic category keeps the errno value as the error code, so tests can compare
// code().value() with EACCES and the like.
[[noreturn]] void refuse(int error) { throw std::system_error(error, std::generic_category(), "refused"); }

// 09:26:53.589 UTC. The 589 milliseconds show that stamps are cut to whole seconds and not rounded
// up to 54.
const Timestamp kNow = sys_days{2025y / 3 / 14} + 9h + 26min + 53s + 589ms;

// Each flag adds one item to the container. snapshotIsAFile puts a file at the path where the
// other snapshot flags need a folder, so it is not combined with them.
struct ContainerFixture {
  bool snapshotFile = false;
  bool snapshotHiddenFile = false;
  bool snapshotIsAFile = false;
  bool emptySnapshot = false;
  bool restorePending = false;
  bool mirrorPending = false;
  bool savePending = false;
};

// Writes state.json whatever the flags say, so even a "bare" container is a non-empty folder and
// removal has to be recursive. The path depends only on sync and label, which lets a test rebuild
// a container at the same place after the earlier one has gone.
fs::path makeContainer(const fs::path& sync, const ContainerFixture& shape, const std::string& label = "Work") {
  const fs::path container = sync / ("" + label + "-" + kIdText + ".noindex");
  fs::create_directories(container);
  if (shape.snapshotFile) writeFile(container / "snapshot/notes.txt", "only copy");
  if (shape.snapshotHiddenFile) writeFile(container / "snapshot/.hidden", "dot");
  if (shape.emptySnapshot) fs::create_directories(container / "snapshot");
  if (shape.snapshotIsAFile) writeFile(container / "snapshot", "file");
  if (shape.restorePending) writeFile(container / "restore-pending.json", "{}");
  if (shape.mirrorPending) writeFile(container / "mirror-pending.json", "{}");
  if (shape.savePending) writeFile(container / "save-pending.json", "{}");
  writeFile(container / "state.json", "{}");
  return container;
}

TEST(SupportContainerCleanup, QuarantineOrRemovalOnRealFolders) {
  struct Row {
    const char* name;
    ContainerFixture shape;
    Outcome::Case expected;
  };
  // Quarantine needs two things together: a snapshot folder with at least one entry, hidden ones
  // included, and a restore or legacy mirror marker. A save marker alone does not count, and a
  // marker beside an empty, absent or non-folder snapshot has nothing to rescue, so those
  // containers are removed.
  const Row rows[] = {
      {.name = "bare container", .shape = {}, .expected = Outcome::Case::removed},
      {.name = "snapshot without markers", .shape = {.snapshotFile = true}, .expected = Outcome::Case::removed},
      {.name = "snapshot with a save marker only",
       .shape = {.snapshotFile = true, .savePending = true},
       .expected = Outcome::Case::removed},
      {.name = "snapshot with a restore marker",
       .shape = {.snapshotFile = true, .restorePending = true},
       .expected = Outcome::Case::quarantined},
      {.name = "hidden snapshot entry with the legacy marker",
       .shape = {.snapshotHiddenFile = true, .mirrorPending = true},
       .expected = Outcome::Case::quarantined},
      {.name = "both markers",
       .shape = {.snapshotFile = true, .restorePending = true, .mirrorPending = true},
       .expected = Outcome::Case::quarantined},
      {.name = "empty snapshot with a restore marker",
       .shape = {.emptySnapshot = true, .restorePending = true},
       .expected = Outcome::Case::removed},
      {.name = "no snapshot with a restore marker",
       .shape = {.restorePending = true},
       .expected = Outcome::Case::removed},
      {.name = "snapshot that is a file",
       .shape = {.snapshotIsAFile = true, .restorePending = true},
       .expected = Outcome::Case::removed},
  };
  ScopedEnv tz("TZ", "UTC0");
  for (const auto& row : rows) {
    TempDir dir;
    const fs::path container = makeContainer(dir / "sync", row.shape);
    const Outcome outcome = SupportContainerCleanup::cleanUpOrQuarantine(container, dir / "recovered", "Work", kNow);
    EXPECT_EQ(outcome.kind(), row.expected) << row.name;
    // symlink_status looks at the entry itself. Plain exists follows links and would report a
    // dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(container))) << row.name;
    if (row.expected == Outcome::Case::quarantined) {
      // The volume name and the UTC stamp form the folder name; the UUID and ".noindex" do not
      // appear in it.
      EXPECT_EQ(outcome, Outcome::quarantined(dir / "recovered/Work-20250314-092653")) << row.name;
      EXPECT_TRUE(fs::exists(outcome.quarantinedAt() / "state.json")) << row.name;
      EXPECT_FALSE(fs::is_empty(SyncContainerLayout::snapshotDir(outcome.quarantinedAt()))) << row.name;
    } else {
      // A removal must not leave an empty recovery folder behind.
      EXPECT_FALSE(fs::exists(dir / "recovered")) << row.name;
    }
  }
}

TEST(SupportContainerCleanup, NothingToCleanWhenThereIsNoContainer) {
  TempDir dir;
  // A missing container is an ordinary outcome and not an error, so cleaning up twice does no
  // harm.
  EXPECT_EQ(SupportContainerCleanup::cleanUpOrQuarantine(dir / "sync/none.noindex", dir / "recovered", "", kNow),
            Outcome::nothingToClean());
}

TEST(SupportContainerCleanup, QuarantineNamesCountCollisionsWithinOneSecond) {
  ScopedEnv tz("TZ", "UTC0");
  TempDir dir;
  const ContainerFixture pending{.snapshotFile = true, .restorePending = true};
  std::vector<fs::path> targets;
  for (int i = 0; i < 3; ++i) {
    // The previous pass moved the container away, so the same path is free again. Only the target
    // name collides, because kNow is the same each time.
    const fs::path container = makeContainer(dir / "sync", pending);
    targets.push_back(
        SupportContainerCleanup::cleanUpOrQuarantine(container, dir / "deep/recovered", "a/b", kNow).quarantinedAt());
  }
  // The first target has no suffix, and the next two count up from -1. The slash in "a/b" becomes
  // a hyphen here as well; otherwise it would create a nested folder. The missing "deep" parent is
  // created along the way.
  EXPECT_EQ(targets, (std::vector<fs::path>{dir / "deep/recovered/a-b-20250314-092653",
                                             dir / "deep/recovered/a-b-20250314-092653-1",
                                             dir / "deep/recovered/a-b-20250314-092653-2"}));
  // Reading all three copies shows that a collision did not overwrite or merge an earlier rescue.
  for (const auto& target : targets) EXPECT_EQ(readFile(target / "snapshot/notes.txt"), "only copy");

  // Without a volume name the container's own name, less ".noindex", is the base.
  const fs::path unnamed = makeContainer(dir / "sync", pending);
  EXPECT_EQ(SupportContainerCleanup::cleanUpOrQuarantine(unnamed, dir / "deep/recovered", "", kNow).quarantinedAt(),
            dir / ("deep/recovered/Work-" + kIdText + "-20250314-092653"));
}

TEST(SupportContainerCleanup, TimeStampUsesTheLocalTimeZone) {
  {
    ScopedEnv tz("TZ", "UTC0");
    EXPECT_EQ(SupportContainerCleanup::quarantineTimeStamp(kNow), "20250314-092653");
  }
  {
    // POSIX TZ strings count hours west of UTC, so -5:30 lies east: 09:26:53 plus 5:30 is
    // 14:56:53.
    ScopedEnv tz("TZ", "IST-5:30");
    EXPECT_EQ(SupportContainerCleanup::quarantineTimeStamp(kNow), "20250314-145653");
  }
  {
    // Ten hours west takes 09:26:53 back past midnight to 23:26:53, so the date in the stamp must
    // change to the 13th too.
    ScopedEnv tz("TZ", "HST10");
    EXPECT_EQ(SupportContainerCleanup::quarantineTimeStamp(kNow), "20250313-232653");
  }
}

TEST(SupportContainerCleanup, AFailedQuarantineLeavesTheContainerInPlace) {
  TempDir dir;
  const fs::path container = makeContainer(dir / "sync", {.snapshotFile = true, .restorePending = true});
  // A regular file occupies the recovery root's path, so the real file system refuses to create a
  // folder there.
  writeFile(dir / "recovered", "a file where the folder should go");
  EXPECT_THROW((void)SupportContainerCleanup::cleanUpOrQuarantine(container, dir / "recovered", "Work", kNow),
               std::system_error);
  EXPECT_EQ(readFile(container / "snapshot/notes.txt"), "only copy");

  FailingFileOperations files;
  // This error is a permission refusal, the kind that can trigger the privileged fallback during a
  // removal. In the quarantine path it must reach the caller instead, since the fallback deletes
  // and would destroy the only copy.
  files.onCreateDirectories = [](const fs::path&) { refuse(EACCES); };
  try {
    (void)SupportContainerCleanup::cleanUpOrQuarantine(container, dir / "elsewhere", "Work", kNow, files,
                                                       [](const fs::path&) { FAIL() << "not a removal"; });
    // Reached only if no exception came. FAIL returns from the test here, whereas the FAIL inside
    // the callback above returns from that lambda alone.
    FAIL() << "quarantine succeeded";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EACCES);
  }
  // The restore marker must survive as well as the snapshot, or a later attempt would classify the
  // container as removable.
  EXPECT_TRUE(fs::exists(container / "restore-pending.json"));
}

TEST(SupportContainerCleanup, RemovalNeverFollowsSymlinks) {
  TempDir dir;
  writeFile(dir / "outside/keep.txt", "precious");
  // No marker is set, so this container takes the removal path despite its snapshot.
  const fs::path container = makeContainer(dir / "sync", {.snapshotFile = true});
  // The three links cover different cases: a link to a folder, which a careless recursive walk
  // would enter, a link to a file, and a link whose target does not exist.
  fs::create_directory_symlink(dir / "outside", container / "snapshot/link-to-outside");
  fs::create_symlink(dir / "outside/keep.txt", container / "file-link");
  fs::create_symlink(dir / "nowhere", container / "dangling");
  EXPECT_EQ(SupportContainerCleanup::cleanUpOrQuarantine(container, dir / "recovered", "Work", kNow),
            Outcome::removed());
  EXPECT_FALSE(fs::exists(fs::symlink_status(container)));
  EXPECT_EQ(readFile(dir / "outside/keep.txt"), "precious");

  // A container that is itself a symlink: the link goes, the folder it points to stays.
  const fs::path linked = dir / ("sync/Link-" + kIdText + ".noindex");
  // The link's target holds no snapshot or markers, so cleanup chooses removal. Following the link
  // here would empty the outside folder.
  fs::create_directory_symlink(dir / "outside", linked);
  EXPECT_EQ(SupportContainerCleanup::cleanUpOrQuarantine(linked, dir / "recovered", "Work", kNow), Outcome::removed());
  EXPECT_FALSE(fs::exists(fs::symlink_status(linked)));
  EXPECT_EQ(readFile(dir / "outside/keep.txt"), "precious");
}

// `depth` nested folders below `top`, each holding a file and a link, made through descriptors:
// the whole path is longer than PATH_MAX.
void makeDeepTree(const fs::path& top, int depth) {
  fs::create_directories(top);
  // One descriptor stands for the current level, and the calls below use names relative to it. No
  // call therefore sees a path longer than one component, apart from this first open.
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    ::close(::openat(fd, "file", O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    (void)::symlinkat("..", fd, "up");
    (void)::mkdirat(fd, "level", 0700);
    // The child is opened before the current descriptor is closed, so at most two are held at
    // once. A failed open leaves -1, which ends the loop.
    const int next = ::openat(fd, "level", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  // Catches a failure at any level. An ASSERT in a helper returns only from the helper, so the
  // calling test records the failure but carries on.
  ASSERT_GE(fd, 0);
  ::close(fd);
}

TEST(SupportContainerCleanup, ATreeDeeperThanTheDescriptorLimitIsRemovedWhole) {
  TempDir dir;
  const fs::path container = makeContainer(dir / "sync", {.snapshotFile = true});
  // Each level adds "/level", six bytes, so 800 levels add 4800 bytes, more than the 4096 of
  // PATH_MAX on Linux. The "up" links point back to the parent, so a walk that followed them would
  // not come to an end.
  makeDeepTree(container / "snapshot/deep", 800);
  // Three sibling branches, each 40 deep and so beyond the limit of 32, make the removal climb
  // back from one deep branch and continue with the next.
  for (const char* branch : {"a", "b", "c"}) makeDeepTree(container / "snapshot/wide" / branch, 40);
  // The removal runs in a child whose descriptor limit is far below the depth.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Both the soft and the hard limit are lowered. An unprivileged process cannot raise the hard
    // one again, which is a further reason to do this in a child and leave the test runner's own
    // limit alone.
    const rlimit limit{32, 32};
    // Exit codes tell the failures apart: 1 means the limit could not be set, 2 that an exception
    // was thrown, and 3 that the outcome was not a removal. gtest assertions in the child would
    // not reach the parent, so the code carries the result.
    int status = 1;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
      try {
        status = SupportContainerCleanup::cleanUpOrQuarantine(container, dir / "recovered", "Work", kNow) ==
                         Outcome::removed()
                     ? 0
                     : 3;
      } catch (...) {
        status = 2;
      }
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WIFEXITED also rules out death by signal, as from a stack overflow in a recursive walk. The
  // message prints the raw wait status, where on Linux exit code 2 appears as 512.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_FALSE(fs::exists(fs::symlink_status(container)));
  // Removal stops at the container and leaves its parent folder in place.
  EXPECT_TRUE(fs::exists(dir / "sync"));
}

TEST(SupportContainerCleanup, PermissionRefusalsAndThePrivilegedFallback) {
  struct Row {
    const char* name;
    int refusal;
    bool withFallback;
    bool fallbackFails;
    bool expectFallbackCalled;
    std::optional<int> expectedError;  // none: outcome removed
  };
  // The fallback is called only for EACCES and EPERM, and only if one was supplied. EBUSY goes
  // straight to the caller even with a fallback at hand. If the fallback itself fails, its own EIO
  // is reported and replaces the EACCES that led to it.
  const Row rows[] = {
      {.name = "EACCES without a fallback",
       .refusal = EACCES,
       .withFallback = false,
       .fallbackFails = false,
       .expectFallbackCalled = false,
       .expectedError = EACCES},
      {.name = "EPERM without a fallback",
       .refusal = EPERM,
       .withFallback = false,
       .fallbackFails = false,
       .expectFallbackCalled = false,
       .expectedError = EPERM},
      {.name = "EACCES with a fallback",
       .refusal = EACCES,
       .withFallback = true,
       .fallbackFails = false,
       .expectFallbackCalled = true,
       .expectedError = std::nullopt},
      {.name = "EPERM with a fallback",
       .refusal = EPERM,
       .withFallback = true,
       .fallbackFails = false,
       .expectFallbackCalled = true,
       .expectedError = std::nullopt},
      {.name = "failing fallback",
       .refusal = EACCES,
       .withFallback = true,
       .fallbackFails = true,
       .expectFallbackCalled = true,
       .expectedError = EIO},
      {.name = "not a permission error",
       .refusal = EBUSY,
       .withFallback = true,
       .fallbackFails = false,
       .expectFallbackCalled = false,
       .expectedError = EBUSY},
  };
  for (const auto& row : rows) {
    TempDir dir;
    const fs::path container = makeContainer(dir / "sync", {.snapshotFile = true});
    FailingFileOperations files;
    // The real removal is never reached, so when the container does disappear it is the fallback's
    // doing.
    files.onRemoveTree = [&](const fs::path&) { refuse(row.refusal); };
    std::vector<fs::path> fallbackCalls;
    // Left default-constructed in the rows without a fallback, and still passed to the call below.
    SupportContainerCleanup::PrivilegedRemove fallback;
    if (row.withFallback) {
      fallback = [&](const fs::path& folder) {
        // Recorded before the possible failure, so a failing fallback counts as called too.
        fallbackCalls.push_back(folder);
        if (row.fallbackFails) refuse(EIO);
        fs::remove_all(folder);
      };
    }
    try {
      const Outcome outcome =
          SupportContainerCleanup::cleanUpOrQuarantine(container, dir / "recovered", "Work", kNow, files, fallback);
      // Getting here means nothing was thrown, which is wrong for any row that names an expected
      // error.
      EXPECT_FALSE(row.expectedError) << row.name;
      EXPECT_EQ(outcome, Outcome::removed()) << row.name;
      EXPECT_FALSE(fs::exists(container)) << row.name;
    } catch (const std::system_error& error) {
      // For a row that expects success, value_or gives 0, which does not match the refusal codes
      // used here, so an unexpected exception fails the check.
      EXPECT_EQ(error.code().value(), row.expectedError.value_or(0)) << row.name;
    }
    // Comparing whole vectors checks the number of calls as well as the path: one call with the
    // container itself, or none.
    EXPECT_EQ(fallbackCalls, row.expectFallbackCalled ? std::vector<fs::path>{container} : std::vector<fs::path>{})
        << row.name;
  }
}

TEST(SupportContainerCleanup, PermissionErrorsAreRecognisedThroughTheirCause) {
  using SupportContainerCleanup::isPermissionError;
  // Turns a throwing callable into an exception_ptr, the form isPermissionError takes. A callable
  // that does not throw gives a null pointer.
  const auto errorOf = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  };
  EXPECT_TRUE(isPermissionError(errorOf([] { refuse(EACCES); })));
  EXPECT_TRUE(isPermissionError(
      errorOf([] { throw std::system_error(std::make_error_code(std::errc::operation_not_permitted)); })));
  EXPECT_FALSE(isPermissionError(errorOf([] { refuse(ENOENT); })));
  EXPECT_FALSE(isPermissionError(errorOf([] { throw std::runtime_error("other"); })));
  // A null pointer means there is no exception, and the function must accept it, because
  // rethrowing a null exception_ptr is undefined behaviour.
  EXPECT_FALSE(isPermissionError(nullptr));
  const auto nested = errorOf([] {
    try {
      refuse(EPERM);
    } catch (...) {
      // Must be thrown inside the handler, since throw_with_nested attaches the exception being
      // handled. The outer type carries no error code, so EPERM is found only by unwrapping it.
      std::throw_with_nested(std::runtime_error("cannot remove the container"));
    }
  });
  EXPECT_TRUE(isPermissionError(nested));
}

TEST(SupportContainerCleanup, PrivilegedRemovalCommandIsAnArgumentVector) {
  using SupportContainerCleanup::privilegedRemovalCommand;
  // The path stays one element with its spaces, "$(x)" and "*" intact, so no shell has to parse or
  // quote it. The "--" ends option parsing, so what follows is taken as a path.
  EXPECT_EQ(privilegedRemovalCommand("/data/sync/-rf $(x); *.noindex"),
            (std::vector<std::string>{"/usr/bin/rm", "-rf", "--", "/data/sync/-rf $(x); *.noindex"}));
  // The trailing slash has to go: with it, the path names the folder behind a symlink, and without
  // it the link itself.
  EXPECT_EQ(privilegedRemovalCommand("/data/sync/link/").back(), "/data/sync/link");
}

}  // namespace
}  // namespace tolvane
