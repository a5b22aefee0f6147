#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/ProcessRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

// The dynamic loader's own account of a run (LD_DEBUG goes to standard error): the libraries it
// initialised, and the symbols the tool itself bound.
ProcessOutput traced(const TempDir& home, const std::vector<std::string>& arguments, const std::string& what) {
  std::vector<std::string> argv{::tolvane::test::toolProgram()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProcess(argv, {{"HOME", home.path().string()},
                           {"PATH", "/usr/bin:/bin"},
                           {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                           {"TOLVANE_APP_SUPPORT_DIR", (home.path() / "data").string()},
                           {"LD_DEBUG", what}});
}

std::vector<std::string> linesWith(const std::string& text, const std::string& needle) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

// A command that touches no secret and sends nothing (consent withdrawn, whatever the build's
// telemetry settings) neither loads the HTTP client with its TLS stack nor initialises OpenSSL.
TEST(ToolStartup, CommandsThatSendNothingLoadNoHttpClientAndInitialiseNoOpenSSL) {
  TempDir home("h6-telemetry-startup");
  writeFile(home.path() / "config" / "Tolvane" / "preferences.json", R"({"analyticsConsent": false})");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--version"}, {"list", "-a"}, {"info", "/nonexistent-h6"}}) {
    const std::string name = arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : "");
    const ProcessOutput libraries = traced(home, arguments, "libs");
    const auto initialised = linesWith(libraries.err, "calling init:");
    ASSERT_FALSE(initialised.empty()) << name << ": no loader trace\n" << libraries.err;
    // libcrypto is opened by the first hash or secret, not at start: its load alone (relocating a
    // few thousand symbols) was a third of the tool's start-up.
    for (const char* library :
         {"libcurl", "libssl", "libcrypto", "libgnutls", "libgssapi", "libldap", "libnghttp2", "libssh2"}) {
      EXPECT_TRUE(linesWith(libraries.err, library).empty()) << name << " loads " << library;
    }
  }
}

// With a damaged libcrypto.so.3 found first, a command that touches no secret still runs as
// always: the tool no longer needs the library to start.
TEST(ToolStartup, CommandsThatTouchNoSecretRunWithoutAUsableLibcrypto) {
  TempDir home("h6-no-libcrypto");
  writeFile(home.path() / "config" / "Tolvane" / "preferences.json", R"({"analyticsConsent": false})");
  const fs::path libraries = home.path() / "lib";
  writeFile(libraries / "libcrypto.so.3", "not a shared object\n");
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--version"}, {"list", "-a"}}) {
    std::vector<std::string> argv{::tolvane::test::toolProgram()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ProcessOutput run = runProcess(argv, {{"HOME", home.path().string()},
                                                {"PATH", "/usr/bin:/bin"},
                                                {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                                {"TOLVANE_APP_SUPPORT_DIR", (home.path() / "data").string()},
                                                {"LD_LIBRARY_PATH", libraries.string()}});
    EXPECT_EQ(run.status, 0) << arguments.front() << "\n" << run.err;
    EXPECT_EQ(run.err, "") << arguments.front();
  }
}

}  // namespace
}  // namespace tolvane::test
