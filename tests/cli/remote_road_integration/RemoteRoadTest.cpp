// The road of a volume whose saved copy lives in a bucket, walked with the built tool as a user
// walks it: `remote setup` with a folder path typed with a leading slash, `mount` (the folder's
// content goes into the bucket and comes back into the tmpfs), `unmount` (what was written in
// memory reaches the bucket), `mount` again with every local copy gone (so the content can only
// come from the bucket), and `remote unset` (the next unmount saves into the local snapshot and
// the bucket no longer changes).
#include "core/model/Volume.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/rclone/RCloneRunner.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/ProcessRun.h"
#include "support/S3rverFixture.h"

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/magic.h>

#include <algorithm>
#include <sstream>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::S3Server;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

bool isTmpfs(const fs::path& path) {
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

class RemoteRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    rclone_ = RCloneRunner::defaultExecutable();
    if (!rclone_) GTEST_SKIP() << "rclone is not installed";
    if (!test::s3rverInstalled()) GTEST_SKIP() << "s3rver is not installed";
    char pattern[] = "/tmp/tolvane-remote-road-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    data_ = dir_ / "data";
    work_ = dir_ / "Work";
    fs::create_directories(data_);
    writeFile(work_ / "notes.txt", "from the folder\n");
    writeFile(work_ / "sub" / "deep.txt", "deep\n");
    server_ = std::make_unique<S3Server>(dir_ / "s3", dir_ / "s3rver.log", std::vector<std::string>{"vols"});
    VolumeOptions options;
    options.syncEnabled = true;
    const Volume volume(Uuid::random(), VolumeSize{16, SizeUnit::MB}, work_.string(), std::string("Work"), options);
    SQLite3VolumeRepository::inDirectory(data_).save({volume});
    // The container folder is found here as the tool finds it.
    ::setenv("TOLVANE_APP_SUPPORT_DIR", data_.c_str(), 1);
    snapshot_ = SyncContainerLayout::containerDir(volume) / SyncContainerLayout::kSnapshotFolder;
  }

  void TearDown() override {
    if (!work_.empty() && isTmpfs(work_) && ::umount2(work_.c_str(), 0) != 0) ::umount2(work_.c_str(), MNT_DETACH);
    server_.reset();
    ::unsetenv("TOLVANE_APP_SUPPORT_DIR");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  test::ProcessOutput tool(std::vector<std::string> arguments, std::map<std::string, std::string> extra = {}) const {
    arguments.insert(arguments.begin(), ::tolvane::test::toolProgram());
    // No helper answers on this socket, so the tool mounts through its own privileged route.
    extra.insert({{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", dir_.string()},
                  {"TOLVANE_APP_SUPPORT_DIR", data_.string()}, {"CLI_TESTING", "1"},
                  {"TOLVANE_HELPER_SOCKET", (dir_ / "no-helper.sock").string()}});
    return test::runProcess(arguments, extra);
  }

  // rclone on the bucket through a remote defined in its environment alone.
  test::ProcessOutput bucket(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), rclone_->string());
    return test::runProcess(arguments, {{"HOME", dir_.string()},
                                        {"RCLONE_CONFIG", (dir_ / "inspect.conf").string()},
                                        {"RCLONE_CONFIG_BUCKET_TYPE", "s3"},
                                        {"RCLONE_CONFIG_BUCKET_PROVIDER", "Other"},
                                        {"RCLONE_CONFIG_BUCKET_ENDPOINT", server_->endpoint()},
                                        {"RCLONE_CONFIG_BUCKET_FORCE_PATH_STYLE", "true"},
                                        {"RCLONE_CONFIG_BUCKET_ACCESS_KEY_ID", test::kS3rverAccessKey},
                                        {"RCLONE_CONFIG_BUCKET_SECRET_ACCESS_KEY", test::kS3rverSecretKey}});
  }
  // Every object of the bucket, sorted.
  std::vector<std::string> objects() const {
    const auto run = bucket({"lsf", "-R", "--files-only", "bucket:vols"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> names;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      // The record of the last save is not content.
      if (!line.empty() && !line.ends_with("/.tolvane-save.json")) names.push_back(line);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string object(const std::string& key) const { return bucket({"cat", "bucket:vols/" + key}).out; }

  std::optional<fs::path> rclone_;
  fs::path dir_;
  fs::path data_;
  fs::path work_;
  fs::path snapshot_;
  std::unique_ptr<S3Server> server_;
};

TEST_F(RemoteRoad, SavesToTheBucketRestoresFromItAndGoesBackToTheSnapshotOnUnset) {
  auto run = tool({"remote", "setup", "Work", "s3-compatible", "--bucket", "vols", "--path", "/photos", "--endpoint",
                   server_->endpoint()},
                  {{"OTHER_ACCESS_KEY_ID", test::kS3rverAccessKey}, {"OTHER_SECRET_ACCESS_KEY", test::kS3rverSecretKey}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Storage configured for \"Work\""));

  // Mount: the folder's content goes into the bucket, then fills the tmpfs.
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_TRUE(isTmpfs(work_));
  EXPECT_EQ(readFile(work_ / "notes.txt"), "from the folder\n");
  EXPECT_EQ(readFile(work_ / "sub" / "deep.txt"), "deep\n");
  EXPECT_THAT(objects(), ElementsAre("photos/notes.txt", "photos/sub/deep.txt"));

  // Unmount: what was written in memory reaches the bucket, under the folder path without the
  // leading slash.
  writeFile(work_ / "notes.txt", "changed in memory\n");
  writeFile(work_ / "later.txt", "written in memory\n");
  run = tool({"unmount", "Work"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Unmounted \"Work\" (saved)"));
  EXPECT_FALSE(isTmpfs(work_));
  EXPECT_THAT(objects(), ElementsAre("photos/later.txt", "photos/notes.txt", "photos/sub/deep.txt"));
  EXPECT_EQ(object("photos/later.txt"), "written in memory\n");
  EXPECT_EQ(object("photos/notes.txt"), "changed in memory\n");

  // Every local copy gone: the folder and the snapshot. The next mount can only fill the volume
  // from the bucket.
  fs::remove_all(work_);
  fs::remove_all(snapshot_);
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_TRUE(isTmpfs(work_));
  EXPECT_EQ(readFile(work_ / "later.txt"), "written in memory\n");
  EXPECT_EQ(readFile(work_ / "notes.txt"), "changed in memory\n");
  EXPECT_EQ(readFile(work_ / "sub" / "deep.txt"), "deep\n");
  run = tool({"unmount", "Work"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  // Unset: the volume saves into its local snapshot again; the bucket keeps what it had.
  run = tool({"remote", "unset", "Work"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_TRUE(isTmpfs(work_));
  EXPECT_EQ(readFile(work_ / "later.txt"), "written in memory\n");
  writeFile(work_ / "local.txt", "saved on this disk\n");
  run = tool({"unmount", "Work"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Unmounted \"Work\" (saved)"));
  EXPECT_EQ(readFile(snapshot_ / "local.txt"), "saved on this disk\n");
  EXPECT_EQ(readFile(snapshot_ / "later.txt"), "written in memory\n");
  EXPECT_EQ(readFile(work_ / "local.txt"), "saved on this disk\n");
  EXPECT_THAT(objects(), ElementsAre("photos/later.txt", "photos/notes.txt", "photos/sub/deep.txt"));
}

}  // namespace
}  // namespace tolvane
