/*
 * Exercises the JSON file store with LatestContentState as its record, from the exact bytes on
 * disk to the behaviour on failure. Errors come out in two ways: read gives no value for anything
 * that is not a complete record, while a failed write throws std::system_error and must leave what
 * was there before. Several tests count directory entries after writing, which is how a forgotten
 * temporary file would be noticed.
 */
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"

#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tolvane {
namespace {

using namespace std::chrono;
using test::readFile;
using test::TempDir;
using test::writeFile;

const Uuid kVolume = *Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
// Whole seconds only, because the file format stores no fraction and the round trips compare for
// equality.
const Seconds kDate = sys_days{2025y / 3 / 14} + 9h + 26min + 53s;

// Fills the optional location and remote as well, so the written text covers the nested object.
// The name is the one part that varies, to tell two writes apart or to make a record that cannot
// be encoded.
LatestContentState sampleState(std::string name = "Work") {
  return {1, kVolume, std::move(name), kDate, LatestContentState::Source::unmountSave,
          LatestContentState::SyncLocation::remote, RemoteTarget{"tolvane-abc", "bucket/work"}};
}

// Counts direct children only, without "." and ".." but including other names that begin with a
// dot. The `{}` is the end iterator.
std::size_t entryCount(const std::filesystem::path& directory) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory), {}));
}

TEST(JSONFileStore, WriteCreatesMissingDirectoriesAndWritesSortedPrettyJsonWithWholeSeconds) {
  TempDir dir;
  const auto file = dir / "sync/Work-3F2504E0-4F89-41D3-9A0C-0305E82C3301.noindex/state.json";
  JSONFileStore<LatestContentState>{}.write(sampleState(), file);
  // Compared byte for byte, so key order, the two-space indent and the final newline are all part
  // of the format.
  EXPECT_EQ(readFile(file),
            "{\n"
            "  \"lastSyncDate\": \"2025-03-14T09:26:53Z\",\n"
            "  \"lastSyncLocation\": \"remote\",\n"
            "  \"lastSyncRemote\": {\n"
            "    \"path\": \"bucket/work\",\n"
            "    \"remoteName\": \"tolvane-abc\"\n"
            "  },\n"
            "  \"lastSyncSource\": \"unmountSave\",\n"
            "  \"schemaVersion\": 1,\n"
            "  \"volumeID\": \"3F2504E0-4F89-41D3-9A0C-0305E82C3301\",\n"
            "  \"volumeName\": \"Work\"\n"
            "}\n");
  EXPECT_EQ(JSONFileStore<LatestContentState>{}.read(file), sampleState());
}

TEST(JSONFileStore, WritesReplaceTheFileAndLeaveNoTemporaryFilesBehind) {
  TempDir dir;
  const auto file = dir / "state.json";
  const JSONFileStore<LatestContentState> store;
  // The two writes carry different names, so the read below tells which one is in the file.
  store.write(sampleState("first"), file);
  store.writeDurably(sampleState("second"), file);
  EXPECT_EQ(store.read(file), sampleState("second"));
  EXPECT_EQ(entryCount(dir.path()), 1u);
  struct stat info{};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(JSONFileStore, ReadGivesNoneForFilesThatAreNotARecord) {
  TempDir dir;
  const JSONFileStore<LatestContentState> store;
  EXPECT_FALSE(store.read(dir / "missing.json"));
  EXPECT_FALSE(store.read(dir.path()));  // a directory
  struct Case {
    const char* name;
    std::string_view text;
  };
  // The rows fail at different stages: some are not JSON at all, while "an array" and "another
  // shape" parse well and fail only as a record.
  const Case cases[] = {
      {.name = "empty", .text = ""},
      {.name = "not JSON", .text = "state"},
      {.name = "truncated", .text = "{\"schemaVersion\": 1,"},
      {.name = "an array", .text = "[]"},
      {.name = "another shape", .text = "{\"hello\": \"world\"}"},
      {.name = "invalid UTF-8", .text = "{\"volumeName\": \"\xff\"}"},
  };
  for (const auto& [name, text] : cases) {
    writeFile(dir / "state.json", text);
    EXPECT_FALSE(store.read(dir / "state.json")) << name;
  }
}

TEST(JSONFileStore, PresenceAndRemoval) {
  TempDir dir;
  const JSONFileStore<LatestContentState> store;
  const auto file = dir / "state.json";
  EXPECT_FALSE(store.isPresent(file));
  store.remove(file);  // a missing file is not an error
  store.write(sampleState(), file);
  EXPECT_TRUE(store.isPresent(file));
  store.remove(file);
  EXPECT_FALSE(store.isPresent(file));
}

TEST(JSONFileStore, FailuresCarryTheErrnoAndKeepTheOldFile) {
  TempDir dir;
  const JSONFileStore<LatestContentState> store;

  // The parent "directory" is a file.
  writeFile(dir / "plain", "x");
  // A try block instead of EXPECT_THROW, because the error code is checked too.
  try {
    store.write(sampleState(), dir / "plain/state.json");
    FAIL() << "write into a file succeeded";
  } catch (const std::system_error& error) {
    // Both codes are accepted, since the failure may come from creating the parent directory,
    // where a file already exists, or from walking the path through it.
    EXPECT_TRUE(error.code() == std::errc::not_a_directory || error.code() == std::errc::file_exists) << error.what();
  }

  // The target is a non-empty directory: the rename fails, nothing is left behind.
  writeFile(dir / "busy/state.json/inside", "x");
  // Runs both kinds of write against the same obstacle, as each must clean up after itself.
  for (const bool durable : {false, true}) {
    try {
      durable ? store.writeDurably(sampleState(), dir / "busy/state.json") : store.write(sampleState(), dir / "busy/state.json");
      FAIL() << "write over a directory succeeded";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), EISDIR) << error.what();
      EXPECT_EQ(error.code().category(), std::generic_category());
    }
    // The one entry is the state.json directory; a leftover temporary file beside it would make
    // two.
    EXPECT_EQ(entryCount(dir / "busy"), 1u);
  }

  // A record that cannot be encoded leaves the old file as it was.
  const auto file = dir / "state.json";
  store.write(sampleState(), file);
  try {
    // The byte C3 opens a two-byte UTF-8 sequence whose second byte never comes, so the name has
    // no JSON form.
    store.writeDurably(sampleState("bad \xC3"), file);
    FAIL() << "invalid UTF-8 was written";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EILSEQ);
  }
  EXPECT_EQ(store.read(file), sampleState());
  EXPECT_EQ(entryCount(dir.path()), 3u);  // plain, busy, state.json
}

TEST(JSONFileStore, WriteIntoARelativePathUsesTheCurrentDirectory) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const JSONFileStore<LatestContentState> store;
  // A bare file name has an empty parent path, which the store must handle when it prepares the
  // directory.
  store.writeDurably(sampleState(), "state.json");
  const auto read = store.read("state.json");
  // The current directory is shared by the whole process, so it is restored before the result is
  // checked.
  std::filesystem::current_path(previous);
  EXPECT_EQ(read, sampleState());
}

}  // namespace
}  // namespace tolvane
