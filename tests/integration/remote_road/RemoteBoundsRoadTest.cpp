// A volume whose remote stops answering, walked with the built tool: an endpoint that accepts
// connections and never answers (a "black hole") and a closed port. Each road ends within a bound
// with its own outcome: `remote setup` fails, `mount` fails with the unreachable-remote text, and
// `unmount` saves into the local snapshot and says so. Also: `remote setup` over a bucket path that
// already holds other objects is refused without --force and accepted with it.
#include "RemoteRoadFixture.h"
#include "support/BuildPaths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using test::isTmpfs;
using test::LoopbackEndpoint;
using test::kUnmountBound;
using test::kSetupBound;
using test::kMountBound;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

class RemoteBoundsRoad : public test::RemoteRoad {};

std::string seconds(Clock::duration took) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 1000.0) + " s";
}

TEST_P(RemoteBoundsRoad, AnUnreachableEndpointEndsEachRoadWithinTheBound) {
  const bool blackHole = GetParam();
  const LoopbackEndpoint unreachable(blackHole);

  // Setup against it fails, and says why.
  auto run = setup(unreachable.endpoint());
  EXPECT_EQ(run.output.status, 1) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.err,
              HasSubstr("No connection. Check your network connection and that the endpoint is reachable."));
  EXPECT_LT(run.took, kSetupBound) << "setup took " << seconds(run.took);
  std::cout << "setup against the " << (blackHole ? "black hole" : "closed port") << ": " << seconds(run.took)
            << "\n";

  // A working remote holds the volume's last save.
  run = setup(server_->endpoint());
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  run = tool({"unmount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.out, HasSubstr("Unmounted \"Work\" (saved)"));

  // The remote stops answering: a mount cannot restore the latest content and fails.
  pointRemoteAt(unreachable.endpoint());
  run = tool({"mount", "Work"});
  EXPECT_NE(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.err, HasSubstr("Remote storage provider is unreachable."));
  EXPECT_LT(run.took, kMountBound) << "mount took " << seconds(run.took);
  EXPECT_FALSE(isTmpfs(work_));
  std::cout << "mount against the " << (blackHole ? "black hole" : "closed port") << ": " << seconds(run.took)
            << "\n";

  // Mounted while the remote answered, unmounted when it does not: the content goes to the local
  // snapshot, and the command says so.
  pointRemoteAt(server_->endpoint());
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  writeFile(work_ / "written.txt", "written in memory\n");
  pointRemoteAt(unreachable.endpoint());
  run = tool({"unmount", "Work"});
  EXPECT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.out, HasSubstr("Unmounted \"Work\" (saved locally; remote unreachable)"));
  EXPECT_THAT(run.output.err, HasSubstr("the remote is behind until the next save that reaches it"));
  EXPECT_LT(run.took, kUnmountBound) << "unmount took " << seconds(run.took);
  std::cout << "unmount against the " << (blackHole ? "black hole" : "closed port") << ": " << seconds(run.took)
            << "\n";
  EXPECT_FALSE(isTmpfs(work_));
  EXPECT_EQ(readFile(container_ / "snapshot" / "written.txt"), "written in memory\n");
  EXPECT_EQ(readFile(work_ / "written.txt"), "written in memory\n");
  EXPECT_THAT(readFile(container_ / "state.json"), HasSubstr("\"local\""));
  run = tool({"remote", "info", "Work"});
  EXPECT_THAT(run.output.out, HasSubstr("the remote is behind until the next save that reaches it"));
}

INSTANTIATE_TEST_SUITE_P(Endpoints, RemoteBoundsRoad, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "BlackHole" : "ClosedPort"; });

// On a terminal the wait on a silent endpoint shows its stage, then the fallback's outcome.
TEST_F(RemoteBoundsRoad, OnATerminalTheWaitOnTheRemoteShowsItsStage) {
  auto run = setup(server_->endpoint());
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  const LoopbackEndpoint silent(true);
  pointRemoteAt(silent.endpoint());
  test::PtySession session({::tolvane::test::toolProgram(), "unmount", "Work"}, toolEnvironment());
  EXPECT_THAT(session.readUntil("Saving to the remote\u2026", std::chrono::seconds(20)),
              HasSubstr("Saving to the remote\u2026"));
  EXPECT_THAT(session.readUntil("(saved locally; remote unreachable)", kUnmountBound),
              HasSubstr("(saved locally; remote unreachable)"));
  EXPECT_EQ(session.finish(), 0) << session.output();
  EXPECT_FALSE(isTmpfs(work_));
}

TEST_F(RemoteBoundsRoad, RefusedCredentialsAtUnmountKeepTheVolumeMountedAndSaySo) {
  auto run = setup(server_->endpoint());
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  writeFile(work_ / "written.txt", "written in memory\n");

  // The server no longer knows the stored access key.
  std::smatch section;
  const std::string conf = readFile(data_ / "rclone.conf");
  ASSERT_TRUE(std::regex_search(conf, section, std::regex(R"(\[([^\]]+)\])")));
  const std::string remoteName = section[1].str();
  RemoteCredentialStore::live().writeCredential(remoteName, "access_key_id", "NOT-A-KNOWN-KEY");
  run = tool({"unmount", "Work"});
  EXPECT_NE(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.err, HasSubstr("Invalid credentials for the requested resource."));
  EXPECT_THAT(run.output.err, HasSubstr("\"Work\" is still mounted; its content is safe in memory."));
  EXPECT_THAT(run.output.err, Not(HasSubstr("Syntax or usage error")));
  EXPECT_THAT(run.output.out, Not(HasSubstr("Unmounted")));
  EXPECT_TRUE(isTmpfs(work_));
  EXPECT_EQ(readFile(work_ / "written.txt"), "written in memory\n");
  // The marker's note names the refusal.
  EXPECT_THAT(readFile(container_ / "save-pending.json"), HasSubstr("InvalidAccessKeyId"));

  // With the right key the same unmount saves to the bucket.
  RemoteCredentialStore::live().writeCredential(remoteName, "access_key_id", test::kS3rverAccessKey);
  run = tool({"unmount", "Work"});
  EXPECT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.out, HasSubstr("Unmounted \"Work\" (saved)"));
  EXPECT_EQ(bucket({"cat", "bucket:vols/photos/written.txt"}).out, "written in memory\n");
}

TEST_F(RemoteBoundsRoad, SetupOverAPathHoldingOtherObjectsNeedsForce) {
  // Someone else's objects under the path the volume is to save into.
  writeFile(dir_ / "theirs.txt", "not this volume's\n");
  auto put = bucket({"copyto", (dir_ / "theirs.txt").string(), "bucket:vols/photos/theirs.txt"});
  ASSERT_EQ(put.status, 0) << put.err;
  put = bucket({"copyto", (dir_ / "theirs.txt").string(), "bucket:vols/photos/deep/more.txt"});
  ASSERT_EQ(put.status, 0) << put.err;

  // Without a terminal and without --force: refused, saying what would be replaced; nothing stays
  // configured.
  auto run = setup(server_->endpoint());
  EXPECT_EQ(run.output.status, 1) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.err, HasSubstr("The bucket path \u201cvols/photos\u201d already holds 2 objects"));
  EXPECT_THAT(run.output.err, HasSubstr("theirs.txt"));
  EXPECT_THAT(run.output.err, HasSubstr("--force"));
  EXPECT_THAT(run.output.out, Not(HasSubstr("Storage configured")));
  EXPECT_THAT(readFile(data_ / "rclone.conf"), Not(HasSubstr("[")));
  run = tool({"remote", "info", "Work"});
  EXPECT_THAT(run.output.out, Not(HasSubstr("vols")));

  // On a terminal the question is asked: "n" keeps the refusal, "y" replaces.
  for (const char* answer : {"n", "y"}) {
    test::PtySession session({::tolvane::test::toolProgram(), "remote", "setup", "Work", "s3-compatible", "--bucket",
                              "vols", "--path", "photos", "--endpoint", server_->endpoint()},
                             toolEnvironment());
    session.readUntil("Replace them? [y/N] ", std::chrono::seconds(60));
    EXPECT_THAT(session.output(), HasSubstr("already holds 2 object(s)"));
    ASSERT_TRUE(session.type(std::string(answer) + "\n"));
    const int status = session.finish();
    if (std::string(answer) == "n") {
      EXPECT_EQ(status, 1) << session.output();
      EXPECT_THAT(session.output(), HasSubstr("--force"));
    } else {
      EXPECT_EQ(status, 0) << session.output();
      EXPECT_THAT(session.output(), HasSubstr("Storage configured for \"Work\""));
    }
  }
  run = tool({"remote", "unset", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;

  // With --force: configured.
  run = setup(server_->endpoint(), {"--force"});
  EXPECT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  EXPECT_THAT(run.output.out, HasSubstr("Storage configured for \"Work\""));

  // Set up again over the volume's own last save: no question asked.
  run = tool({"mount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  run = tool({"unmount", "Work"});
  ASSERT_EQ(run.output.status, 0) << run.output.out << run.output.err;
  run = setup(server_->endpoint());
  EXPECT_EQ(run.output.status, 0) << run.output.out << run.output.err;
}

}  // namespace
}  // namespace tolvane
