#include "support/FileText.h"
#include "support/ProcessRun.h"
#include "support/TempDir.h"
#include "util/LibCrypto.h"
#include "util/Md5.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tolvane {
namespace {

// In a child of its own: no earlier test in this process may have opened the library yet.
TEST(LibCrypto, OpensOnTheFirstHashAndNotBefore) {
  EXPECT_EXIT(
      {
        if (LibCrypto::isLoaded()) std::_Exit(2);
        if (md5Hex("abc") != "900150983cd24fb0d6963f7d28e17f72") std::_Exit(3);
        std::_Exit(LibCrypto::isLoaded() ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// The loader reads LD_LIBRARY_PATH once, at start: the check runs in a fresh copy of this test
// program that finds a damaged libcrypto.so.3 first.
constexpr const char* kBrokenLibraryMarker = "TOLVANE_TEST_BROKEN_LIBCRYPTO";

TEST(LibCrypto, AnUnloadableLibraryIsAClearErrorOnEveryUse) {
  if (std::getenv(kBrokenLibraryMarker) != nullptr) {
    EXPECT_EQ(LibCrypto::tryGet(), nullptr);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        (void)md5Hex("abc");
        ADD_FAILURE() << "hashed without a library";
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("cannot load libcrypto.so.3: ", 0), 0u) << error.what();
      }
    }
    EXPECT_FALSE(LibCrypto::isLoaded());
    return;
  }
  test::TempDir libraries("broken-libcrypto");
  test::writeFile(libraries.path() / "libcrypto.so.3", "not a shared object\n");
  const auto run = test::runProcess(
      {std::filesystem::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=LibCrypto.AnUnloadableLibraryIsAClearErrorOnEveryUse"},
      {{"LD_LIBRARY_PATH", libraries.path().string()}, {kBrokenLibraryMarker, "1"}, {"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

TEST(LibCrypto, ConstantTimeEqualityComparesEveryByte) {
  struct Row {
    std::string a;
    std::string b;
    bool equal;
  };
  const Row rows[] = {
      {"", "", true},
      {"same bytes", "same bytes", true},
      {"xame bytes", "same bytes", false},  // first byte
      {"same bytex", "same bytes", false},  // last byte
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
      {std::string("\x80\xff", 2), std::string("\x80\xff", 2), true},
  };
  for (const auto& row : rows)
    EXPECT_EQ(constantTimeEqual(row.a.data(), row.b.data(), row.a.size()), row.equal) << row.a;
}

TEST(LibCrypto, WipeBytesZeroesExactlyTheGivenRange) {
  std::string text = "keep-secret-keep";
  wipeBytes(text.data() + 5, 6);
  EXPECT_EQ(text, std::string("keep-\0\0\0\0\0\0-keep", 16));
  wipeBytes(nullptr, 0);  // nothing to wipe is not an error
}

}  // namespace
}  // namespace tolvane
