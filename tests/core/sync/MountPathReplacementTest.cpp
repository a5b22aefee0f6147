/*
 * Feeds recoverIfEPERM log lines shaped like rclone's JSON output and checks which of them count
 * as a local file system error worth a retry. Recorder swaps both callbacks for ones that append
 * to a single list, so the order of the calls is checked as well as their number. A recoverable
 * error must announce the retry and then strip the mount path, while other output must return
 * false and touch neither callback. The last test runs the real stripper and a default-constructed
 * replacement instead.
 */
#include "core/sync/MountPathReplacement.h"

#include "support/RCloneTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

struct Recorder {
  std::vector<std::string> calls;
  // The callbacks capture this, so the Recorder has to outlive the replacement it hands out.
  [[nodiscard]] MountPathReplacement replacement() {
    MountPathReplacement r;
    r.stripImmutableFlags = [this](const std::string& path) { calls.push_back("strip " + path); };
    r.onRetry = [this] { calls.push_back("retry"); };
    return r;
  }
};

// The message goes in unescaped, so a quote or backslash in it would make the line invalid JSON.
std::string errorLine(const std::string& message) {
  return R"j({"level":"error","msg":")j" + message + R"j(","time":"2025-01-01T00:00:00Z"})j" "\n";
}

TEST(MountPathReplacement, ALocalFileSystemErrorRecoversOnceInOrder) {
  // The capitals in the first message show that the match ignores case.
  for (const std::string message :
       {"Failed to copy: open /home/u/My Work/a: Operation Not Permitted", "not deleting files as there were IO errors",
        "open /x: no such file or directory"}) {
    SCOPED_TRACE(message);
    Recorder recorder;
    EXPECT_TRUE(recorder.replacement().recoverIfEPERM("/home/u/My Work", errorLine(message)));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"retry", "strip /home/u/My Work"}));
  }
}

TEST(MountPathReplacement, OtherFailuresChangeNothing) {
  const std::vector<std::string> outputs{
      errorLine("dial tcp 10.0.0.1:443: connect: connection refused"),
      errorLine("Failed to copy: file too big for remaining disk space"),
      // The name of a copied file is not an error.
      R"j({"level":"info","msg":"Copied (new)","object":"operation not permitted.txt"})j" "\n",
      "",
  };
  for (const auto& output : outputs) {
    Recorder recorder;
    EXPECT_FALSE(recorder.replacement().recoverIfEPERM("/home/u/Work", output));
    EXPECT_TRUE(recorder.calls.empty());
  }
}

TEST(MountPathReplacement, TheLinuxStripperDoesNothingAndTheRetryStillHappens) {
  test::TempDir dir;
  test::writeFile(dir / "f", "content");
  MountPathReplacement::realStripImmutableFlags((dir / "f").string());
  MountPathReplacement::realStripImmutableFlags("/does/not/exist");
  EXPECT_EQ(test::readFile(dir / "f"), "content");
  EXPECT_TRUE(MountPathReplacement{}.recoverIfEPERM(dir.path().string(), errorLine("operation not permitted")));
}

}  // namespace
}  // namespace tolvane
