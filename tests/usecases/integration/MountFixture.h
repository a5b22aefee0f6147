#pragma once

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolvane::test {

// A fresh temp folder for mounts; every mount made through it is detached in teardown, newest
// first, even when the test failed half-way.
class MountFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    char pattern[] = "/tmp/usecases-mounts-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override {
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    mounts.clear();
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }

  // A tmpfs with the given source ("tolvane" marks our volumes).
  void mountTmpfs(const std::filesystem::path& at, const std::string& source = "tolvane") {
    std::filesystem::create_directories(at);
    ASSERT_EQ(::mount(source.c_str(), at.c_str(), "tmpfs", 0, "size=16m,mode=0700"), 0) << std::strerror(errno);
    mounts.push_back(at.string());
  }
  void bindMount(const std::filesystem::path& from, const std::filesystem::path& at) {
    std::filesystem::create_directories(at);
    ASSERT_EQ(::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    mounts.push_back(at.string());
  }
  void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  std::filesystem::path root;
  std::vector<std::string> mounts;
};

}  // namespace tolvane::test
