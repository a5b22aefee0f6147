// Bounded waits for transfers that reach a remote store, and the refusals that no retry mends.
#include "core/rclone/RCloneOutput.h"
#include "core/rclone/RCloneRunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace tolvane {
namespace {

using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::Contains;

// The version is fixed instead of being asked of an installed program, so the expected arguments
// stay the same on every machine.
const RCloneCapabilities kBoundsRClone = RCloneCapabilities::forVersion({1, 60, 1});

// Looks for the sequence as neighbouring elements, so a flag must be followed directly by its own
// value. With "--timeout" "5s" in the arguments, {"--timeout", "4s"} is not found even if "4s"
// stands somewhere else.
bool containsSequence(const std::vector<std::string>& arguments, const std::vector<std::string>& sequence) {
  return std::search(arguments.begin(), arguments.end(), sequence.begin(), sequence.end()) != arguments.end();
}

TEST(RCloneRemoteBounds, RemoteTransfersCarryTheTimeOutsAndLocalOnesDoNot) {
  // Only commandLine is called on this runner, so the program at this path is never started.
  const RCloneRunner runner("/usr/bin/rclone", RCloneRunner::defaultIsPathPresent, {}, kBoundsRClone);
  const auto remote = StorageTarget::rcloneRemote("r", "vols/p", {}, "/data/rclone.conf");
  const auto mount = StorageTarget::local("/mnt/Work");
  const auto snapshot = StorageTarget::local("/data/sync/C/snapshot");
  // Each entry is a flag and its value. The loops below use the whole pair to demand a bound and
  // the flag alone to rule it out.
  const std::vector<std::vector<std::string>> bounds{
      {"--contimeout", "5s"}, {"--timeout", "4s"}, {"--low-level-retries", "2"}, {"--retries", "1"}};
  const RCloneArguments::SyncOptions options;
  using Verb = RCloneRunner::TransferVerb;

  // The remote appears once as source and twice as destination, and both verbs are used, so the
  // bounds cannot depend on the direction or on sync alone.
  for (const auto& [source, destination, verb] :
       {std::tuple{mount, remote, Verb::sync}, std::tuple{remote, mount, Verb::sync},
        std::tuple{mount, remote, Verb::copyIgnoreExisting}}) {
    const auto arguments = runner.commandLine(source, destination, options, verb);
    for (const auto& pair : bounds) {
      EXPECT_TRUE(containsSequence(arguments, pair)) << pair[0] << " missing from a remote transfer";
    }
  }
  // Between local folders there is no network to wait for; one attempt holds for them too.
  for (const auto& [source, destination] : {std::pair{mount, snapshot}, std::pair{snapshot, mount}}) {
    const auto arguments = runner.commandLine(source, destination, options, Verb::sync);
    for (const auto& pair : bounds) {
      // The one bound that local transfers share: a single attempt has nothing to do with the
      // network.
      if (pair[0] == "--retries") {
        EXPECT_TRUE(containsSequence(arguments, pair)) << "local transfer";
      } else {
        // Compares against the flag alone, so the flag with a different value would fail as well.
        // Contains matches whole elements, which keeps "--timeout" from being found inside
        // "--contimeout".
        EXPECT_THAT(arguments, Not(Contains(pair[0]))) << "local transfer";
      }
    }
  }
}

// rclone 1.60.1's error lines (the JSON of "--use-json-log") for refused credentials. The
// InvalidAccessKeyId line came from a run against s3rver; the others carry the AWS SDK's form
// "Code: Message\n\tstatus code: N, request id: ..., host id: ..." that s3rver cannot produce.
struct RefusalCase {
  const char* name;
  // The backslashes stay as they are in the raw literal and are JSON escapes, so a decoded message
  // can itself span several lines.
  const char* line;
  // The answer expected from isAccessRefused once the line has been reduced to its error text.
  bool refused;
};
// The last two rows are near misses. One has the word "refused" in a network error, and the other
// has "AccessDenied" only in a file name and its INFO message.
const RefusalCase kRefusalCases[] = {
    {.name = "AccessDenied",
     .line =
         R"j({"level":"error","msg":"error reading destination root directory: AccessDenied: Access Denied\n\tstatus code: 403, request id: 7Q2B8XK4N1C0, host id: aGVsbG8=","object":"S3 bucket vols path p","objectType":"*s3.Fs","source":"march/march.go:424","time":"2026-12-16T15:42:31.620318+00:00"})j",
     .refused = true},
    {.name = "InvalidAccessKeyId",
     .line =
         R"j({"level":"error","msg":"error reading destination root directory: InvalidAccessKeyId: The AWS Access Key Id you provided does not exist in our records.\n\tstatus code: 403, request id: , host id: ","object":"S3 bucket vols path p","objectType":"*s3.Fs","source":"march/march.go:424","time":"2026-12-16T15:42:31.620318+00:00"})j",
     .refused = true},
    {.name = "SignatureDoesNotMatch",
     .line =
         R"j({"level":"error","msg":"error listing: SignatureDoesNotMatch: The request signature we calculated does not match the signature you provided. Check your key and signing method.\n\tstatus code: 403, request id: 4F1E2D, host id: ","object":"","objectType":"string","source":"walk/walk.go:174","time":"2026-12-16T15:42:32.58583+00:00"})j",
     .refused = true},
    {.name = "ExpiredToken",
     .line =
         R"j({"level":"error","msg":"Attempt 1/1 failed with 1 errors and: ExpiredToken: The provided token has expired.\n\tstatus code: 400, request id: 9C3A, host id: ","source":"cmd/cmd.go:262","time":"2026-12-16T15:42:33.14245+00:00"})j",
     .refused = true},
    {.name = "connection refused is no refusal of credentials",
     .line =
         R"j({"level":"error","msg":"error reading destination root directory: RequestError: send request failed\ncaused by: Get \"http://127.0.0.1:1/vols\": dial tcp 127.0.0.1:1: connect: connection refused","source":"march/march.go:424"})j",
     .refused = false},
    {.name = "a file named after a refusal, at INFO, says nothing",
     .line =
         R"j({"level":"info","msg":"AccessDenied.txt: Copied (new)","object":"AccessDenied.txt","source":"operations/copy.go:1"})j",
     .refused = false},
};

TEST(RCloneRemoteBounds, RefusedCredentialsAreToldApartFromEverythingElse) {
  for (const auto& c : kRefusalCases) {
    // Reducing the line first is what makes the INFO row work: nothing of it is left for the
    // phrase search to find.
    const std::string text = rcloneErrorText(c.line);
    EXPECT_EQ(isAccessRefused(text), c.refused) << c.name;
    // Refusals are not network trouble: the snapshot fallback must not hide them.
    if (c.refused) {
      EXPECT_FALSE(isNetworkFailure(text)) << c.name;
      // Checked for refused rows only, so that a settings check points to the credentials and not
      // to the connection.
      EXPECT_EQ(classifyVerificationFailure(text), VerificationFailureKind::invalidCredentials) << c.name;
    }
  }
}

// The host resolves and accepts the connection but sends nothing, so the only sign of trouble is
// the time-out phrase in the first line. The second line follows from it and names no cause.
TEST(RCloneRemoteBounds, AnEndpointThatNeverAnswersIsANetworkFailure) {
  // rclone 1.60.1 against a listener that accepts and never answers.
  const std::string line =
      R"j({"level":"error","msg":"error reading destination root directory: RequestError: send request failed\ncaused by: Get \"http://127.0.0.1:47123/vols?delimiter=%2F\u0026max-keys=1000\u0026prefix=p%2F\": net/http: timeout awaiting response headers","object":"S3 bucket vols path p","objectType":"*s3.Fs","source":"march/march.go:424"})j"
      "\n"
      R"j({"level":"error","msg":"not deleting files as there were IO errors","object":"S3 bucket vols path p","objectType":"*s3.Fs","source":"sync/sync.go:905"})j";
  // Both lines are at error level and stay in the text, so the classifiers see the cause and its
  // consequence together.
  const std::string text = rcloneErrorText(line);
  EXPECT_TRUE(isNetworkFailure(text));
  // "not deleting files as there were IO errors" would be localIO on its own; beside the time-out
  // the network cause has to win.
  EXPECT_EQ(classifyRCloneFailure(text), RCloneFailureClass::network);
  // noConnection rather than hostNotFound, as the name was never the problem.
  EXPECT_EQ(classifyVerificationFailure(text), VerificationFailureKind::noConnection);
}

}  // namespace
}  // namespace tolvane
