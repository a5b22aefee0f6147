/*
 * Checks that writeAll puts a whole buffer into a file and reports a failed write as an error
 * code.
 */
#include "util/WriteAll.h"

#include "support/FileText.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

TEST(WriteAll, WritesEveryByteOrGivesTheError) {
  test::TempDir dir;
  const auto file = dir / "out";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  // False means success here: the returned error is empty, for zero bytes too.
  EXPECT_FALSE(writeAll(fd, big));
  EXPECT_FALSE(writeAll(fd, ""));
  ::close(fd);
  EXPECT_EQ(test::readFile(file), big);

  EXPECT_EQ(writeAll(-1, "x"), std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace tolvane
