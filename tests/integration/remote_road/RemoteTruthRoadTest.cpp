// Roads on which a side that is empty or older must not win over the bucket, walked with the built
// tool against s3rver: the bucket's objects, the folder and the snapshot are looked at before and
// after each step.
#include "RemoteRoadFixture.h"
#include "core/persistence/RemoteSaveRecord.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::isTmpfs;
using test::LoopbackEndpoint;
using test::readFile;
using test::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;

class RemoteTruthRoad : public test::RemoteRoad {
 protected:
  // The bucket path's objects, one relative name a line, sorted; the record of the last save is
  // not content.
  std::string objects() const {
    const auto listing = bucket({"lsf", "-R", "--fast-list", "--files-only", "bucket:vols/photos"});
    EXPECT_EQ(listing.status, 0) << listing.err;
    std::vector<std::string> names;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
      if (line != ".tolvane-save.json") names.push_back(line);
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names) joined += name + "\n";
    return joined;
  }

  // The volume's content as saved by one mount and unmount with saving to the bucket.
  void saveToTheBucket(const std::map<std::string, std::string>& files) {
    auto run = setup(server_->endpoint());
    ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
    run = tool({"mount", "Work"});
    ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
    for (const auto& [name, text] : files) writeFile(work_ / name, text);
    run = tool({"unmount", "Work"});
    ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  }
};

constexpr const char* kSaved = "a.txt\nb.txt\nnotes.txt\nsub/c.txt\n";

TEST_F(RemoteTruthRoad, AnEmptyOrMissingFolderNeverWipesTheBucket) {
  saveToTheBucket({{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"sub/c.txt", "c\n"}});
  ASSERT_EQ(objects(), kSaved);

  // The folder gone and the endpoint down: the mount fails and leaves no empty folder behind.
  fs::remove_all(work_);
  {
    const LoopbackEndpoint closed(false);
    pointRemoteAt(closed.endpoint());
    const auto run = tool({"mount", "Work"});
    EXPECT_NE(run.output.status, 0) << run.output.out << run.output.err;
    EXPECT_THAT(run.output.err, HasSubstr("Remote storage provider is unreachable."));
    EXPECT_FALSE(isTmpfs(work_));
    EXPECT_FALSE(fs::exists(work_));
  }

  // The endpoint back, the folder still missing: the bucket is restored, and the tool says so.
  pointRemoteAt(server_->endpoint());
  auto run = tool({"mount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.err, HasSubstr("was empty or missing, so \"Work\" was restored from its saved copy"));
  EXPECT_EQ(readFile(work_ / "sub" / "c.txt"), "c\n");
  EXPECT_EQ(objects(), kSaved);
  run = tool({"unmount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_EQ(objects(), kSaved);

  // The folder emptied while unmounted (state.json is there): the same.
  for (const auto& entry : fs::directory_iterator(work_)) fs::remove_all(entry.path());
  ASSERT_TRUE(fs::exists(data_ / "sync") && fs::exists(container_ / "state.json"));
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.err, HasSubstr("was restored from its saved copy"));
  EXPECT_EQ(readFile(work_ / "a.txt"), "a\n");
  EXPECT_EQ(objects(), kSaved);
  run = tool({"unmount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_EQ(objects(), kSaved);

  // Some files deleted while unmounted: that carries over, without a word about the saved copy.
  fs::remove(work_ / "b.txt");
  fs::remove_all(work_ / "sub");
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.err, Not(HasSubstr("saved copy")));
  EXPECT_FALSE(fs::exists(work_ / "b.txt"));
  EXPECT_EQ(objects(), "a.txt\nnotes.txt\n");
  run = tool({"unmount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_EQ(objects(), "a.txt\nnotes.txt\n");
  EXPECT_EQ(readFile(work_ / "a.txt"), "a\n");
}

// Remote off, edit, remote on: the content the user last saw is the truth for the bucket again.
TEST_F(RemoteTruthRoad, RemoteOffEditRemoteOnKeepsTheEdits) {
  saveToTheBucket({{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  ASSERT_EQ(objects(), "a.txt\nb.txt\nnotes.txt\n");
  auto run = tool({"remote", "unset", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;

  // Edited and a file deleted in the volume, saved to the snapshot; one more file in the folder.
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  writeFile(work_ / "a.txt", "edited without the remote\n");
  fs::remove(work_ / "b.txt");
  run = tool({"unmount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  writeFile(work_ / "c.txt", "written into the folder\n");
  EXPECT_EQ(objects(), "a.txt\nb.txt\nnotes.txt\n");

  // Back to the same path: what it holds is an older save of this very volume (its record says so),
  // replaced by the next save without asking.
  const auto record = RemoteSaveRecord::parse(bucket({"cat", "bucket:vols/photos/.tolvane-save.json"}).out);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->volumeID(), SQLite3VolumeRepository::inDirectory(data_).load().at(0).id());
  run = setup(server_->endpoint());
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.out,
              HasSubstr("The bucket path \u201cvols/photos\u201d holds an older save of this volume; the next save "
                        "replaces it.\n"));
  EXPECT_THAT(run.output.out, HasSubstr("Storage configured for \"Work\""));
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_EQ(readFile(work_ / "a.txt"), "edited without the remote\n");
  EXPECT_FALSE(fs::exists(work_ / "b.txt"));
  EXPECT_EQ(readFile(work_ / "c.txt"), "written into the folder\n");
  run = tool({"unmount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_EQ(objects(), "a.txt\nc.txt\nnotes.txt\n");
  EXPECT_EQ(bucket({"cat", "bucket:vols/photos/a.txt"}).out, "edited without the remote\n");
  EXPECT_EQ(readFile(work_ / "a.txt"), "edited without the remote\n");
  EXPECT_FALSE(fs::exists(work_ / "b.txt"));
}

// A save record is only the saving volume's: another volume set up on that path is asked (refused
// here, without a terminal), and so is the same volume over a path where it never saved.
TEST_F(RemoteTruthRoad, AnotherVolumesSaveIsNeverTakenForOwn) {
  saveToTheBucket({{"a.txt", "a\n"}});
  auto volumes = SQLite3VolumeRepository::inDirectory(data_).load();
  VolumeOptions options;
  options.syncEnabled = true;
  volumes.emplace_back(Uuid::random(), VolumeSize{16, SizeUnit::MB}, (dir_ / "Other").string(), std::string("Other"),
                       options);
  SQLite3VolumeRepository::inDirectory(data_).save(volumes);
  auto run = tool({"remote", "setup", "Other", "s3-compatible", "--bucket", "vols", "--path", "photos", "--endpoint",
                   server_->endpoint()});
  EXPECT_EQ(run.output.status, 1) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.err, HasSubstr("that this volume did not save"));
  EXPECT_THAT(run.output.out, Not(HasSubstr("older save")));
  EXPECT_EQ(objects(), "a.txt\nnotes.txt\n");
}

}  // namespace
}  // namespace tolvane
