#include "util/FileIO.h"

#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/WorkflowTestSupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// A write that does not fit on the file system fails with ENOSPC and leaves the old file whole and
// no temporary file behind, however durable it was asked to be.
TEST(FullFileSystem, AtomicWriteKeepsTheOldFile) {
  if (!test::runningAsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  test::TempDir dir("fileio-full");
  test::TmpfsMounts mounts;
  const fs::path disk = dir / "disk";
  mounts.mount(disk, 1);
  const std::string old = "the content before";
  test::writeFile(disk / "target", old);
  const std::string tooLarge(2 * 1024 * 1024, 'x');

  for (const Durability durability : {Durability::atomic, Durability::durable}) {
    SCOPED_TRACE(durability == Durability::durable ? "durable" : "atomic");
    try {
      writeFileAtomically(disk / "target", tooLarge, 0600, durability);
      ADD_FAILURE() << "a write larger than the file system succeeded";
    } catch (const AtomicWriteError& error) {
      EXPECT_EQ(error.code().value(), ENOSPC) << error.what();
      EXPECT_EQ(error.step(), AtomicWriteError::Step::write);
    }
    EXPECT_EQ(test::readFile(disk / "target"), old);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(disk)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"target"});
  }

  // The space the failed writes took is free again: a write that fits goes through.
  writeFileAtomically(disk / "target", "small", 0600, Durability::durable);
  EXPECT_EQ(test::readFile(disk / "target"), "small");
}

}  // namespace
}  // namespace tolvane
