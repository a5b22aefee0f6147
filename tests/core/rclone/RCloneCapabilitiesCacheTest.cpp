// The probed rclone version kept in a file for the next process: used while the program file is
// the same, asked again when anything about the file changed or the cache cannot be read.
#include "core/rclone/RCloneCapabilities.h"

#include "support/RCloneTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using test::writeScript;

class RCloneCapabilitiesCache : public ::testing::Test {
 protected:
  // A stand-in for rclone that answers `version` and counts how often it was asked.
  fs::path fakeRclone(const fs::path& path, const std::string& version = "1.66.0") const {
    return writeScript(path, "echo x >> '" + runs_.string() + "'\necho 'rclone v" + version +
                                 "'\necho '- os/version: test'");
  }
  [[nodiscard]] std::size_t runs() const {
    if (!fs::exists(runs_)) return 0;
    return readFile(runs_).size() / 2;
  }
  [[nodiscard]] RCloneCapabilities probe(const fs::path& executable) const {
    return RCloneCapabilities::probeWithCache(executable, cache_);
  }

  TempDir dir_;
  fs::path runs_ = dir_ / "runs";
  fs::path cache_ = dir_ / "data" / std::string(RCloneCapabilities::cacheFileName);
  fs::path rclone_ = dir_ / "bin" / "rclone";

  void SetUp() override {
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "bin");
    fakeRclone(rclone_);
  }
};

TEST_F(RCloneCapabilitiesCache, TheFirstProbeWritesTheFileAndTheNextOneReadsIt) {
  EXPECT_EQ(probe(rclone_), RCloneCapabilities::forVersion({1, 66, 0}));
  EXPECT_EQ(runs(), 1u);
  struct stat info {};
  ASSERT_EQ(::lstat(cache_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const auto stored = nlohmann::json::parse(readFile(cache_));
  EXPECT_EQ(stored.at("path"), rclone_.string());
  EXPECT_EQ(stored.at("version"), (nlohmann::json{{"major", 1}, {"minor", 66}, {"patch", 0}}));

  EXPECT_EQ(probe(rclone_), RCloneCapabilities::forVersion({1, 66, 0}));
  EXPECT_EQ(runs(), 1u);
}

TEST_F(RCloneCapabilitiesCache, AHitGivesTheStoredVersionWithoutRunningTheProgram) {
  ASSERT_EQ(probe(rclone_).version, (RCloneVersion{1, 66, 0}));
  auto stored = nlohmann::json::parse(readFile(cache_));
  stored["version"] = {{"major", 1}, {"minor", 63}, {"patch", 2}};
  writeFile(cache_, stored.dump());
  EXPECT_EQ(probe(rclone_), RCloneCapabilities::forVersion({1, 63, 2}));
  EXPECT_EQ(runs(), 1u);
}

TEST_F(RCloneCapabilitiesCache, AnyChangeOfTheProgramFileAsksAgain) {
  const auto setModified = [](const fs::path& file, long nanoseconds) {
    const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  struct Case {
    const char* name;
    std::function<fs::path()> change;  // the program path to probe afterwards
    RCloneVersion expected;
  };
  const std::vector<Case> cases = {
      {.name = "another path to the same content",
       .change =
           [&] {
             fs::copy_file(rclone_, dir_ / "bin" / "rclone-copy", fs::copy_options::overwrite_existing);
             return dir_ / "bin" / "rclone-copy";
           },
       .expected = {1, 66, 0}},
      {.name = "new content of another size",
       .change = [&] { return fakeRclone(rclone_, "1.68.10"); },
       .expected = {1, 68, 10}},
      {.name = "only the modification time",
       .change =
           [&] {
             setModified(rclone_, 2);
             return rclone_;
           },
       .expected = {1, 68, 10}},
      {.name = "the modification time by one nanosecond",
       .change =
           [&] {
             setModified(rclone_, 3);
             return rclone_;
           },
       .expected = {1, 68, 10}},
      {.name = "another file of the same size and time renamed over it",
       .change =
           [&] {
             const fs::path replacement = dir_ / "bin" / "replacement";
             fs::copy_file(rclone_, replacement);
             setModified(replacement, 3);
             fs::rename(replacement, rclone_);
             return rclone_;
           },
       .expected = {1, 68, 10}},
  };
  setModified(rclone_, 1);
  ASSERT_EQ(probe(rclone_).version, (RCloneVersion{1, 66, 0}));
  std::size_t expectedRuns = 1;
  for (const auto& testCase : cases) {
    const fs::path program = testCase.change();
    EXPECT_EQ(probe(program).version, testCase.expected) << testCase.name;
    EXPECT_EQ(runs(), ++expectedRuns) << testCase.name;
    // Rewritten for the new file: the next probe is a hit again.
    EXPECT_EQ(probe(program).version, testCase.expected) << testCase.name;
    EXPECT_EQ(runs(), expectedRuns) << testCase.name;
  }
}

TEST_F(RCloneCapabilitiesCache, AnUnreadableOrMalformedFileIsAMissAndIsRewritten) {
  ASSERT_EQ(probe(rclone_).version, (RCloneVersion{1, 66, 0}));
  const auto good = nlohmann::json::parse(readFile(cache_));
  const auto with = [&](const char* key, const nlohmann::json& value) {
    auto document = good;
    document[key] = value;
    return document.dump();
  };
  const auto without = [&](const char* key) {
    auto document = good;
    document.erase(key);
    return document.dump();
  };
  struct Case {
    const char* name;
    std::string content;
  };
  const std::vector<Case> cases = {
      {.name = "empty", .content = ""},
      {.name = "not JSON", .content = "rclone v1.99.0"},
      {.name = "cut short", .content = good.dump().substr(0, 40)},
      {.name = "an array", .content = "[1, 2]"},
      {.name = "no version", .content = without("version")},
      {.name = "no inode", .content = without("inode")},
      {.name = "inode as text", .content = with("inode", std::to_string(good.at("inode").get<std::int64_t>()))},
      {.name = "size with a fraction", .content = with("size", good.at("size").get<double>() + 0.5)},
      {.name = "version as text", .content = with("version", "1.99.0")},
      {.name = "negative minor", .content = with("version", {{"major", 1}, {"minor", -1}, {"patch", 0}})},
      {.name = "huge patch", .content = with("version", {{"major", 1}, {"minor", 60}, {"patch", 1LL << 40}})},
  };
  std::size_t expectedRuns = 1;
  for (const auto& [name, content] : cases) {
    writeFile(cache_, content);
    EXPECT_EQ(probe(rclone_).version, (RCloneVersion{1, 66, 0})) << name;
    EXPECT_EQ(runs(), ++expectedRuns) << name;
    EXPECT_EQ(nlohmann::json::parse(readFile(cache_)), good) << name;
  }

  // A symbolic link in the cache's place is not followed, and the rewrite replaces the link itself.
  const fs::path elsewhere = dir_ / "elsewhere.json";
  writeFile(elsewhere, good.dump());
  fs::remove(cache_);
  fs::create_symlink(elsewhere, cache_);
  EXPECT_EQ(probe(rclone_).version, (RCloneVersion{1, 66, 0}));
  EXPECT_EQ(runs(), ++expectedRuns);
  EXPECT_FALSE(fs::is_symlink(cache_));
  EXPECT_EQ(readFile(elsewhere), good.dump());
}

TEST_F(RCloneCapabilitiesCache, FailedProbesAndMissingPlacesKeepNothing) {
  // A program that does not answer: the oldest capabilities, and nothing stored for next time.
  const auto broken = writeScript(dir_ / "bin" / "broken", "echo x >> '" + runs_.string() + "'\nexit 1");
  EXPECT_EQ(probe(broken), RCloneCapabilities::forVersion({1, 60, 0}));
  EXPECT_FALSE(fs::exists(cache_));
  EXPECT_EQ(probe(broken), RCloneCapabilities::forVersion({1, 60, 0}));
  EXPECT_EQ(runs(), 2u);

  EXPECT_EQ(probe(dir_ / "bin" / "missing"), RCloneCapabilities::forVersion({1, 60, 0}));
  EXPECT_FALSE(fs::exists(cache_));

  // No data directory yet: the answer still comes, and no folder is made for the cache.
  const fs::path nowhere = dir_ / "no-data" / std::string(RCloneCapabilities::cacheFileName);
  EXPECT_EQ(RCloneCapabilities::probeWithCache(rclone_, nowhere).version, (RCloneVersion{1, 66, 0}));
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
  // No cache at all: the program is asked every time.
  const std::size_t before = runs();
  EXPECT_EQ(RCloneCapabilities::probeWithCache(rclone_, std::nullopt).version, (RCloneVersion{1, 66, 0}));
  EXPECT_EQ(runs(), before + 1);
}

TEST(RCloneCapabilitiesCacheFile, LivesInTheDataDirectory) {
  TempDir data;
  const char* previous = ::getenv("TOLVANE_APP_SUPPORT_DIR");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("TOLVANE_APP_SUPPORT_DIR", data.path().c_str(), 1);
  const auto file = RCloneCapabilities::defaultCacheFile();
  if (saved) {
    ::setenv("TOLVANE_APP_SUPPORT_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TOLVANE_APP_SUPPORT_DIR");
  }
  EXPECT_EQ(file, data / "rclone-capabilities.json");
}

}  // namespace
}  // namespace tolvane
