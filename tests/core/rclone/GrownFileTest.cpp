// Whether a file only grew from an earlier version of it: the whole earlier version as its start,
// compared a chunk at a time (a difference past the first chunk counts as much as one in it).
#include "core/rclone/GrownFile.h"

#include "util/OperationCancelled.h"
#include "support/RCloneTestSupport.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

TEST(GrownFile, HoldsTheWholeEarlierVersionAsItsStart) {
  const std::string big(3 << 20, 'x');
  std::string changedLate = big;
  changedLate.back() = 'y';
  struct Case {
    const char* name;
    std::string earlier;
    std::string file;
    bool grew;
  };
  const std::vector<Case> cases = {
      {"the same", "line 1\n", "line 1\n", true},
      {"appended to", "line 1\n", "line 1\nline 2\n", true},
      {"an empty earlier version", "", "anything", true},
      {"cut short", "line 1\nline 2\n", "line 1\n", false},
      {"another start", "line 1\n", "LINE 1\nline 2\n", false},
      {"emptied", "line 1\n", "", false},
      {"the same over several chunks, then appended to", big, big + "more", true},
      {"a difference past the first chunk", big, changedLate + "more", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "earlier", c.earlier);
    writeFile(dir / "file", c.file);
    EXPECT_EQ(grewFrom(dir / "file", dir / "earlier", {}), c.grew);
  }
}

TEST(GrownFile, NothingButTwoRegularFilesGrewAndAStopRequestEndsTheLook) {
  TempDir dir;
  writeFile(dir / "earlier", "line 1\n");
  writeFile(dir / "file", "line 1\nline 2\n");
  // A link is carried as a link, never followed; a file gone by now grew from nothing.
  fs::create_symlink("file", dir / "link");
  EXPECT_FALSE(grewFrom(dir / "link", dir / "earlier", {}));
  EXPECT_FALSE(grewFrom(dir / "gone", dir / "earlier", {}));
  EXPECT_FALSE(grewFrom(dir / "file", dir / "gone", {}));
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(grewFrom(dir / "folder", dir / "earlier", {}));

  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW((void)grewFrom(dir / "file", dir / "earlier", stop.get_token()), OperationCancelled);
}

}  // namespace
}  // namespace tolvane
