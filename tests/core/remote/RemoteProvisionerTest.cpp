// The provisioner through a recording process runner: command lines, environment, undo on failure.
#include "core/remote/RemoteProvisioner.h"

#include "core/mounting/ProcessRunnerError.h"
#include "support/RecordingProcessRunner.h"
#include "core/persistence/SecretStoreError.h"
#include "core/remote/RemoteStorageError.h"
#include "support/RemoteTestSupport.h"
#include "support/RecordingLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <system_error>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::MemorySecretStore;
using test::TempDir;
using test::writeFile;
using ::testing::HasSubstr;
using Descriptor = RemoteStorageProviderDescriptor;
using Field = Descriptor::Field;
using Kind = Descriptor::FieldKind;
using Args = std::vector<std::string>;
using Record = std::map<std::string, std::string>;

// Covers what a setup has to tell apart: placement fields (bucket, path), secrets, a select and a
// plain text option. The fixed keys are deliberately out of order, since the expected command line
// has them sorted.
const Descriptor kDescriptor{
    "prov",
    "Provider",
    "P",
    {"b=2", "a=1"},
    {Field{"bucket", Kind::text, "Bucket", std::nullopt}, Field{"access_key_id", Kind::secret, "Access key ID", std::nullopt},
     Field{"secret_access_key", Kind::secret, "Secret access key", std::nullopt}},
    {Field{"region", Kind::select, "Region", std::map<std::string, std::string>{{"eu-west-1", "Ireland"}}},
     Field{"endpoint", Kind::text, "Endpoint (optional)", std::nullopt},
     Field{"path", Kind::text, "Path (optional)", std::nullopt}}};

// The keys are those of the descriptor's secret fields. The values are distinctive, so arguments,
// errors and logs can be searched for them.
const RemoteProvisioner::Secrets kSecrets{{"access_key_id", "AKIAEXAMPLE"}, {"secret_access_key", "s3cr3t-value"}};

// The endpoint is present but empty by default, to show that such a value is left out. A map
// passed in replaces the default fields entirely; it is not merged with them.
RemoteVolumeConfiguration configuration(std::map<std::string, std::string> fields = {
                                            {"bucket", "vols"}, {"region", "eu-west-1"}, {"endpoint", ""},
                                            {"path", "one"}}) {
  // The remote name is constant, so separate calls describe the same remote and the expected
  // command lines can be rebuilt from a fresh configuration.
  return RemoteVolumeConfiguration{"prov", "6f1c2b9e-0123456789abcdef0123456789abcdef", std::move(fields)};
}

// Fills the text and the raw form of the error output alike. The copy has to come before the move,
// which leaves the parameter without a usable value.
ProcessResult exited(int code, std::string stderrText = {}) {
  ProcessResult result;
  result.exitCode = code;
  result.stderr = stderrText;
  result.stderrData = std::move(stderrText);
  return result;
}

// GoogleTest builds a new fixture for each test, so the directory, the recorded calls and the
// stored secrets start empty. Within one test they add up across setups.
class RemoteProvisionerTest : public ::testing::Test {
 protected:
  // Makes a new provisioner each time, but over the same runner, store and config path. What one
  // setup leaves behind is therefore seen by the next.
  RemoteProvisioner provisioner() const {
    return RemoteProvisioner(runner_, "/usr/bin/rclone", conf_, RemoteCredentialStore(store_));
  }
  [[nodiscard]] RemoteCredentialStore credentials() const { return RemoteCredentialStore(store_); }
  // Gives the argument lists in the order of the calls. Executables and environments are left out
  // and checked where they matter.
  [[nodiscard]] std::vector<Args> argumentsRun() const {
    std::vector<Args> all;
    for (const auto& call : runner_->calls()) all.push_back(call.arguments);
    return all;
  }
  // What `config create` should receive for the default configuration: the region, then the fixed
  // keys in sorted order. Bucket, path, both secrets and the empty endpoint are absent.
  [[nodiscard]] Args createArgs() const {
    return {"config", "create", configuration().remoteName, "s3", "provider=P", "env_auth=true",
            "region=eu-west-1", "a=1", "b=2", "--config", conf_.string(), "--non-interactive"};
  }
  // The check lists the bucket and not the path inside it, so it ends in ":vols" and not
  // ":vols/one". Short timeouts and few retries keep an unreachable endpoint from holding up the
  // setup.
  [[nodiscard]] Args listArgs() const {
    return {"lsd",          configuration().remoteName + ":vols", "--config", conf_.string(), "--contimeout", "5s",
            "--timeout",    "4s", "--low-level-retries", "2", "--retries", "1"};
  }
  [[nodiscard]] Args deleteArgs() const {
    return {"config", "delete", configuration().remoteName, "--config", conf_.string()};
  }

  // Must stay declared before conf_, whose initialiser uses it; members are initialised in order
  // of declaration.
  TempDir dir_;
  // The "data" directory is not created here, so a setup has to create it.
  fs::path conf_ = dir_ / "data" / "rclone.conf";
  std::shared_ptr<RecordingProcessRunner> runner_ = std::make_shared<RecordingProcessRunner>();
  std::shared_ptr<MemorySecretStore> store_ = std::make_shared<MemorySecretStore>();
};

// Calls the static builder directly, without running anything. The second half adds an unknown key
// and a secret to the fields and expects the same command line as before.
TEST_F(RemoteProvisionerTest, ConfigCreateArgumentsLeaveOutSecretsPlacementAndEmptyValues) {
  EXPECT_EQ(RemoteProvisioner::configCreateArguments(configuration().remoteName, configuration().fieldValues,
                                                     kDescriptor, conf_),
            createArgs());
  // Values the descriptor does not name never reach rclone; a secret given as a field neither.
  auto fields = configuration().fieldValues;
  fields["unknown"] = "x";
  fields["secret_access_key"] = "leak";
  EXPECT_EQ(RemoteProvisioner::configCreateArguments(configuration().remoteName, fields, kDescriptor, conf_),
            createArgs());
}

// Nothing is queued, so both runs get the recorder's default reply, which the setup takes as
// success. The order is create, then list.
TEST_F(RemoteProvisionerTest, ASuccessfulSetupCreatesStoresAndLists) {
  provisioner().configureRemote(configuration(), kDescriptor, kSecrets);

  EXPECT_TRUE(fs::is_directory(conf_.parent_path()));
  EXPECT_EQ(argumentsRun(), (std::vector<Args>{createArgs(), listArgs()}));
  const auto calls = runner_->calls();
  EXPECT_EQ(calls[0].executable, "/usr/bin/rclone");
  // The create call gets no environment of its own; the secrets are handed to the listing alone.
  EXPECT_EQ(calls[0].environment, std::nullopt);
  // The overlay is dereferenced below, so the test has to stop if there is none.
  ASSERT_TRUE(calls[1].environment);
  EXPECT_EQ(calls[1].environment->at("RCLONE_S3_ACCESS_KEY_ID"), "AKIAEXAMPLE");
  EXPECT_EQ(calls[1].environment->at("RCLONE_S3_SECRET_ACCESS_KEY"), "s3cr3t-value");
  EXPECT_EQ(credentials().readAllCredentials(configuration().remoteName), Record(kSecrets.begin(), kSecrets.end()));
  // Command lines can be seen in the system's process list, so neither secret may appear in an
  // argument of either call.
  for (const auto& call : calls) {
    for (const auto& argument : call.arguments) {
      EXPECT_THAT(argument, ::testing::Not(HasSubstr("AKIAEXAMPLE")));
      EXPECT_THAT(argument, ::testing::Not(HasSubstr("s3cr3t")));
    }
  }
}

// Stores an extra credential before the setup, to show that the listing gets the merged record and
// not just the secrets passed in.
TEST_F(RemoteProvisionerTest, TheListingUsesTheWholeRecordAndBlanksInheritedAwsVariables) {
  credentials().writeCredential(configuration().remoteName, "session_token", "older");
  // The second argument stands for the inherited environment as NAME=value texts. Names that begin
  // with AWS_ are overlaid with an empty value, so they cannot take part in the check.
  // "AWS_PROFILE=x=y" is cut at the first equals sign, and MY_AWS_THING is left alone because AWS_
  // is not at its start. Each credential key is upper-cased behind RCLONE_S3_, so access_key_id
  // becomes RCLONE_S3_ACCESS_KEY_ID.
  const auto environment = RemoteProvisioner::verificationEnvironment(
      {{"access_key_id", "A"}, {"session_token", "older"}},
      {"PATH=/usr/bin", "AWS_CA_BUNDLE=/etc/ca.pem", "AWS_PROFILE=x=y", "RCLONE_S3_X=1", "MY_AWS_THING=1"});
  EXPECT_EQ(environment, (EnvironmentOverlay{{"AWS_CA_BUNDLE", ""},
                                             {"AWS_PROFILE", ""},
                                             {"RCLONE_S3_ACCESS_KEY_ID", "A"},
                                             {"RCLONE_S3_SESSION_TOKEN", "older"}}));

  provisioner().configureRemote(configuration(), kDescriptor, kSecrets);
  // kSecrets has no session token, so this value can only have come from the stored record.
  EXPECT_EQ(runner_->calls()[1].environment->at("RCLONE_S3_SESSION_TOKEN"), "older");
}

TEST_F(RemoteProvisionerTest, WithoutABucketTheTopLevelIsListed) {
  provisioner().configureRemote(configuration({{"region", "eu-west-1"}}), kDescriptor, kSecrets);
  // With no bucket, nothing follows the colon after the remote name.
  EXPECT_EQ(runner_->calls()[1].arguments,
            (Args{"lsd", configuration().remoteName + ":", "--config", conf_.string(), "--contimeout", "5s", "--timeout",
                  "4s", "--low-level-retries", "2", "--retries", "1"}));
}

TEST_F(RemoteProvisionerTest, ConfigCreateRefusedLeavesNoCredentialsAndNoDelete) {
  // Replies are used in the order they are queued, so this one answers `config create`.
  runner_->enqueue(exited(1, "Error: bad option"));
  try {
    provisioner().configureRemote(configuration(), kDescriptor, kSecrets);
    // Without this line a setup that wrongly succeeds would skip the catch block and its checks
    // unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const RemoteStorageError& error) {
    EXPECT_EQ(error, RemoteStorageError::configCreateFailed(1, "Error: bad option"));
    EXPECT_EQ(error.errorDescription(), "Configuring the remote failed (exit 1). Error: bad option");
    // Telemetry carries the exit code and leaves out rclone's own text.
    EXPECT_EQ(error.telemetryProperties(), (TelemetryProperties{{"exit_code", std::int64_t{1}}}));
  }
  // A refused create made no section, so the setup neither lists nor deletes.
  EXPECT_EQ(argumentsRun(), std::vector<Args>{createArgs()});
  // Credentials are stored before rclone runs, so their absence shows that they were taken back.
  EXPECT_EQ(credentials().readRecord(configuration().remoteName), std::nullopt);
}

// Here the create succeeded, so both halves have to be undone: the section with `config delete`
// and the credentials in the store. The delete itself gets the default reply, as only two replies
// are queued.
TEST_F(RemoteProvisionerTest, AFailedListingRemovesTheSectionAndTheCredentials) {
  runner_->enqueue(exited(0));
  runner_->enqueue(exited(1, "ERROR : : error listing: AccessDenied: Access Denied"));
  try {
    provisioner().configureRemote(configuration(), kDescriptor, kSecrets);
    ADD_FAILURE() << "no error";
  } catch (const RemoteStorageError& error) {
    EXPECT_EQ(error.kind(), RemoteStorageError::Case::verificationFailed);
    EXPECT_EQ(error.remoteName(), configuration().remoteName);
    EXPECT_EQ(error.errorDescription(), "Invalid credentials for the requested resource.");
    // Only the category of the failure goes to telemetry; the error text and the remote name stay
    // out.
    EXPECT_EQ(error.telemetryProperties(), (TelemetryProperties{{"reason", std::string("invalidCredentials")}}));
  }
  EXPECT_EQ(argumentsRun(), (std::vector<Args>{createArgs(), listArgs(), deleteArgs()}));
  // Deleting the section needs no credentials, so none are passed.
  EXPECT_EQ(runner_->calls()[2].environment, std::nullopt);
  EXPECT_EQ(credentials().readRecord(configuration().remoteName), std::nullopt);
}

// If rclone's output cannot be read, the listing may or may not have worked. The setup treats that
// as a failure, turns the runner's error into a RemoteStorageError and undoes both steps.
TEST_F(RemoteProvisionerTest, UnreadableOutputDuringTheListingUndoesEverything) {
  runner_->enqueue(exited(0));
  runner_->enqueueError(ProcessRunnerError(ProcessOutputStream::stderr_, std::make_error_code(std::errc::io_error),
                                           "Input/output error"));
  try {
    provisioner().configureRemote(configuration(), kDescriptor, kSecrets);
    ADD_FAILURE() << "no error";
  } catch (const RemoteStorageError& error) {
    EXPECT_EQ(error, RemoteStorageError::rcloneOutputUnreadable());
    EXPECT_EQ(error.errorDescription(),
              "rclone\u2019s output could not be read, so the result is unknown. Please try again.");
  }
  EXPECT_EQ(argumentsRun(), (std::vector<Args>{createArgs(), listArgs(), deleteArgs()}));
  EXPECT_EQ(credentials().readRecord(configuration().remoteName), std::nullopt);
}

TEST_F(RemoteProvisionerTest, AMissingRCloneFailsAtLaunchAndTheLaunchErrorPassesThrough) {
  // The handler answers each call, so the removal during the undo fails to launch as well. The
  // return type has to be written out: a body that only throws would be deduced as void.
  runner_->respondWith([](const RecordingProcessRunner::Call&) -> ProcessResult {
    throw std::system_error(ENOENT, std::generic_category(), "spawn /rclone-not-found");
  });
  const RemoteProvisioner failing(runner_, "/rclone-not-found", conf_, RemoteCredentialStore(store_));
  // The caller must get the launch error of the create call, and the second failure during the
  // undo must not stop the credentials from being removed.
  EXPECT_THROW(failing.configureRemote(configuration(), kDescriptor, kSecrets), std::system_error);
  // The section removal was tried (and failed to launch too); the credentials are gone.
  EXPECT_EQ(argumentsRun(), (std::vector<Args>{createArgs(), deleteArgs()}));
  EXPECT_EQ(credentials().readRecord(configuration().remoteName), std::nullopt);
}

// Entering the settings a volume already uses again gives the same remote name: a failed check
// must leave that volume's remote and credentials in place.
TEST_F(RemoteProvisionerTest, AFailedCheckKeepsTheRemoteAndCredentialsThatAlreadyExisted) {
  const auto name = configuration().remoteName;
  // The config already holds this remote's section, which tells the setup that the section is not
  // its own to delete. The other section stands first, so looking at the start of the file would
  // not be enough.
  writeFile(conf_, "[other]\ntype = s3\n\n[" + name + "]\ntype = s3\nprovider = P\n");
  credentials().writeCredential(name, "access_key_id", "AKIAEXAMPLE");
  credentials().writeCredential(name, "secret_access_key", "s3cr3t-value");
  // The setup does not pass this credential, so the comparison with `before` also shows that the
  // record keeps entries the setup knows nothing about.
  credentials().writeCredential(name, "session_token", "kept");
  const auto before = credentials().readRecord(name);

  runner_->enqueue(exited(0));
  runner_->enqueue(exited(1, "dial tcp 127.0.0.1:9: connect: connection refused"));
  try {
    provisioner().configureRemote(configuration(), kDescriptor, kSecrets);
    ADD_FAILURE() << "no error";
  } catch (const RemoteStorageError& error) {
    EXPECT_EQ(error.errorDescription(),
              "No connection. Check your network connection and that the endpoint is reachable.");
  }
  EXPECT_EQ(argumentsRun(), (std::vector<Args>{createArgs(), listArgs()})) << "no config delete";
  // The whole record must be as it was, not merely present.
  EXPECT_EQ(credentials().readRecord(name), before);

  // The same for a refused config create and for a launch failure.
  runner_->enqueue(exited(2, "refused"));
  // Passes a changed access key, so a record that was not put back would hold "new" instead of the
  // earlier value.
  EXPECT_THROW(provisioner().configureRemote(configuration(), kDescriptor, {{"access_key_id", "new"}}),
               RemoteStorageError);
  EXPECT_EQ(credentials().readRecord(name), before);
  // The next call is `config create`, which now fails to launch. Unlike the case without an
  // existing section, no delete may follow.
  runner_->enqueueError(std::system_error(EACCES, std::generic_category()));
  EXPECT_THROW(provisioner().configureRemote(configuration(), kDescriptor, kSecrets), std::system_error);
  EXPECT_EQ(credentials().readRecord(name), before);
  // The recorder still holds the calls of all three setups. The second argument is the subcommand
  // for `config` and the remote for `lsd`, so "delete" there would mean a removed section.
  for (const auto& arguments : argumentsRun()) EXPECT_NE(arguments[1], "delete");
}

// The section and the record are undone separately. No config file exists, so the section counts
// as new and is deleted. The record did exist with just an access key, so it returns to that and
// loses the secret key this setup added.
TEST_F(RemoteProvisionerTest, ACredentialRecordLeftByAnEarlierSetupIsPutBackNotDeleted) {
  const auto name = configuration().remoteName;
  credentials().writeCredential(name, "access_key_id", "AKIAEXAMPLE");
  const auto before = credentials().readRecord(name);
  runner_->enqueue(exited(0));
  runner_->enqueue(exited(3, "directory not found"));
  EXPECT_THROW(provisioner().configureRemote(configuration(), kDescriptor, kSecrets), RemoteStorageError);
  // No section existed, so this call made it and removes it.
  EXPECT_EQ(argumentsRun(), (std::vector<Args>{createArgs(), listArgs(), deleteArgs()}));
  EXPECT_EQ(credentials().readRecord(name), before);
}

// The credentials are written first, so a store that refuses them ends the setup with nothing to
// undo in rclone's config.
TEST_F(RemoteProvisionerTest, AFailedCredentialWriteIsReportedBeforeRCloneRuns) {
  store_->failWrites = true;
  EXPECT_THROW(provisioner().configureRemote(configuration(), kDescriptor, kSecrets), SecretStoreError);
  EXPECT_TRUE(runner_->calls().empty());
  EXPECT_TRUE(store_->values().empty());
}

TEST_F(RemoteProvisionerTest, SecretsAreMaskedInErrorsAndNeverLogged) {
  auto recorder = std::make_shared<RecordingLogger>();
  runner_->enqueue(exited(0));
  // The error output repeats a secret as its environment setting, so the raw text could carry it
  // into the error and the log.
  runner_->enqueue(exited(1, "DEBUG : Setting s3_secret_access_key=\"s3cr3t-value\" from environment variable\n"
                             "ERROR : : error listing: SignatureDoesNotMatch"));
  // Declared outside the lambda to be checked after it. It stays empty if nothing is thrown, so
  // the comparison below also catches a setup that wrongly succeeds.
  std::string description;
  Log::withSwappedSharedLog(recorder, [&] {
    try {
      provisioner().configureRemote(configuration(), kDescriptor, kSecrets);
    } catch (const RemoteStorageError& error) {
      // Only the value is masked; the name of the setting stays readable.
      EXPECT_THAT(error.stderrText(), HasSubstr("s3_secret_access_key=\"***\""));
      EXPECT_THAT(error.stderrText(), ::testing::Not(HasSubstr("s3cr3t-value")));
      description = *error.errorDescription();
    }
  });
  EXPECT_EQ(description, "Invalid credentials for the requested resource.");
  // Without at least one recorded line the loop below would prove nothing.
  EXPECT_FALSE(recorder->lines().empty());
  for (const auto& line : recorder->lines()) {
    EXPECT_THAT(line.message, ::testing::Not(HasSubstr("s3cr3t")));
    EXPECT_THAT(line.message, ::testing::Not(HasSubstr("AKIAEXAMPLE")));
  }
}

// Each occurrence of a secret becomes three asterisks; empty secrets and the three-letter "xyz"
// are skipped. "abcd" is replaced before the longer "abcdabcd", so that text turns into two masks,
// six asterisks, and not one. In "abcabcd" the match starts at the fourth letter, which leaves
// "abc" in front.
TEST(RemoteProvisionerMasking, MaskingTable) {
  const Record secrets{{"a", "abcd"}, {"b", "xyz"}, {"c", ""}, {"d", "abcdabcd"}};
  struct Case {
    std::string text;
    std::string masked;
  };
  const std::vector<Case> cases = {
      {.text = "key abcd here", .masked = "key *** here"},
      {.text = "abcdabcd", .masked = "******"},
      {.text = "xyz stays: too short to tell from words", .masked = "xyz stays: too short to tell from words"},
      {.text = "", .masked = ""},
      {.text = "abcabcd", .masked = "abc***"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoteProvisioner::maskingSecrets(c.text, secrets), c.masked) << c.text;
}

// Two remotes are stored so that the last check can show the other one's record untouched.
TEST_F(RemoteProvisionerTest, DeconfigureDeletesTheSectionAndTheRecord) {
  credentials().writeCredential("r1", "access_key_id", "A");
  credentials().writeCredential("r2", "access_key_id", "B");
  // rclone does not know the name: its status is not looked at.
  runner_->enqueue(exited(1, "not found"));
  provisioner().deconfigureRemote("r1");
  // Only the section named in the call is deleted, and the record goes even though rclone reported
  // exit code 1.
  EXPECT_EQ(argumentsRun(), (std::vector<Args>{{"config", "delete", "r1", "--config", conf_.string()}}));
  EXPECT_EQ(credentials().readRecord("r1"), std::nullopt);
  EXPECT_EQ(credentials().readAllCredentials("r2"), (Record{{"access_key_id", "B"}}));
}

// The section is removed before the record, so a run that fails leaves the credentials in place
// and the call can be repeated.
TEST_F(RemoteProvisionerTest, DeconfigureThatCannotRunRCloneKeepsTheRecord) {
  credentials().writeCredential("r1", "access_key_id", "A");
  runner_->enqueueError(std::system_error(ENOENT, std::generic_category()));
  // A launch failure reaches the caller as it is, whereas the unreadable output queued next is
  // turned into a RemoteStorageError.
  EXPECT_THROW(provisioner().deconfigureRemote("r1"), std::system_error);
  runner_->enqueueError(ProcessRunnerError(ProcessOutputStream::stdout_, std::make_error_code(std::errc::io_error), "x"));
  EXPECT_THROW(provisioner().deconfigureRemote("r1"), RemoteStorageError);
  EXPECT_EQ(credentials().readAllCredentials("r1"), (Record{{"access_key_id", "A"}}));
  store_->failRemovals = true;
  // The queue is empty by now, so the rclone step gets the default reply and the failure comes
  // from removing the record.
  EXPECT_THROW(provisioner().deconfigureRemote("r1"), SecretStoreError);
}

// A section counts if a line, without surrounding blanks and carriage return, is exactly the name
// in brackets. "[r10]" does not stand for r1, and case matters. The brackets in "name = [r2]" and
// "# [r3]" do not open their lines, so they are no headers.
TEST(RemoteProvisionerSections, ConfigHasSectionTable) {
  TempDir dir;
  const auto conf = dir / "rclone.conf";
  // A config file that does not exist has no sections; asking is not an error.
  EXPECT_FALSE(RemoteProvisioner::configHasSection(conf, "r1")) << "no file";
  writeFile(conf, "[r10]\ntype = s3\n  [r1]  \r\nname = [r2]\n# [r3]\n");
  EXPECT_TRUE(RemoteProvisioner::configHasSection(conf, "r1"));
  EXPECT_TRUE(RemoteProvisioner::configHasSection(conf, "r10"));
  EXPECT_FALSE(RemoteProvisioner::configHasSection(conf, "r2"));
  EXPECT_FALSE(RemoteProvisioner::configHasSection(conf, "r3"));
  EXPECT_FALSE(RemoteProvisioner::configHasSection(conf, "R1"));
}

// Picks the message by searching rclone's output without regard to case, as the "NOSUCHBUCKET" row
// shows. The order of the checks matters: a text with both "no such host" and "access denied"
// gives the host message. Text that matches nothing, including empty text, falls back to a message
// naming the remote.
TEST(RemoteStorageErrorText, VerificationMessageTable) {
  struct Case {
    std::string stderrText;
    std::string message;
  };
  const std::vector<Case> cases = {
      {.stderrText = "lookup x: no such host", .message = "No such host. Check the endpoint address."},
      {.stderrText = "no such host and access denied", .message = "No such host. Check the endpoint address."},
      {.stderrText = "InvalidAccessKeyId: The AWS Access Key Id you provided does not exist",
       .message = "Invalid credentials for the requested resource."},
      {.stderrText = "SignatureDoesNotMatch", .message = "Invalid credentials for the requested resource."},
      {.stderrText = "NOSUCHBUCKET: gone", .message = "Bucket does not exist. Check the bucket name."},
      {.stderrText = "error listing: directory not found", .message = "Bucket does not exist. Check the bucket name."},
      {.stderrText = "dial tcp: connection refused",
       .message = "No connection. Check your network connection and that the endpoint is reachable."},
      {.stderrText = "something else entirely",
       .message = "Could not reach the remote \u201cr1\u201d. Check the bucket and credentials."},
      {.stderrText = "", .message = "Could not reach the remote \u201cr1\u201d. Check the bucket and credentials."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemoteStorageError::remoteConnectionMessage("r1", c.stderrText), c.message) << c.stderrText;
    // The same text has to come out of the helper, the description and what(), so a caller that
    // only knows std::exception sees the same message.
    const auto error = RemoteStorageError::verificationFailed("r1", c.stderrText);
    EXPECT_EQ(error.errorDescription(), c.message);
    EXPECT_STREQ(error.what(), c.message.c_str());
  }
  // With no error output the separating space remains at the end of the message.
  EXPECT_EQ(RemoteStorageError::configCreateFailed(-1, "").errorDescription(),
            "Configuring the remote failed (exit -1). ");
  EXPECT_EQ(RemoteStorageError::rcloneOutputUnreadable().caseName(), "rcloneOutputUnreadable");
  EXPECT_EQ(RemoteStorageError::rcloneOutputUnreadable().typeName(), "RemoteStorageError");
}

TEST_F(RemoteProvisionerTest, ObjectsAtTheBucketPathNeedApprovalAndARefusalUndoesTheSetup) {
  // The question depends on a recursive listing of the bucket and path together, ":vols/one",
  // unlike the earlier check, which stops at the bucket.
  const Args listing{"lsf", "-R", "--files-only", "--fast-list", configuration().remoteName + ":vols/one", "--config",
                     conf_.string(), "--contimeout", "5s", "--timeout", "4s", "--low-level-retries", "2", "--retries",
                     "1"};
  ProcessResult held = exited(0);
  // The last name has no newline after it and still counts, so there are four objects.
  held.stdout = "a.txt\nb/c.txt\nd.txt\ne.txt";

  // Approved: asked once with the count and the first names; the remote stays.
  runner_->enqueue(exited(0));
  runner_->enqueue(exited(0));
  // The third reply answers the `lsf` listing; the two before it are for create and the bucket
  // check.
  runner_->enqueue(held);
  // Stays empty if the callback is not called, so it shows both that the question came and what it
  // held.
  std::optional<RemoteProvisioner::ExistingContent> asked;
  provisioner().configureRemote(configuration(), kDescriptor, kSecrets, [&](const auto& existing) {
    asked = existing;
    return true;
  });
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->location, "vols/one");
  EXPECT_EQ(asked->objectCount, 4u);
  // Only the first three names are passed on, while the count covers all four.
  EXPECT_EQ(asked->examples, (std::vector<std::string>{"a.txt", "b/c.txt", "d.txt"}));
  EXPECT_EQ(argumentsRun(), (std::vector<Args>{createArgs(), listArgs(), listing}));
  EXPECT_FALSE(credentials().readAllCredentials(configuration().remoteName).empty());

  // An empty path asks nothing.
  credentials().deleteCredentials(configuration().remoteName);
  runner_->enqueue(exited(0));
  runner_->enqueue(exited(0));
  // This reply has no output, so the path holds nothing and the callback must not run.
  runner_->enqueue(exited(0));
  bool called = false;
  // The callback sets the flag and returns true in one expression, so it would approve if it were
  // called.
  provisioner().configureRemote(configuration(), kDescriptor, kSecrets, [&](const auto&) { return called = true; });
  EXPECT_FALSE(called);

  // Refused: the section and the credentials go, and the error says what would be replaced.
  credentials().deleteCredentials(configuration().remoteName);
  runner_->enqueue(exited(0));
  runner_->enqueue(exited(0));
  runner_->enqueue(held);
  try {
    provisioner().configureRemote(configuration(), kDescriptor, kSecrets, [](const auto&) { return false; });
    // FAIL also returns from the test, so the checks after the catch block do not run on a setup
    // that went through.
    FAIL() << "a refused approval must fail the setup";
  } catch (const RemoteStorageError& error) {
    EXPECT_EQ(error.kind(), RemoteStorageError::Case::pathHoldsData);
    // The message names three of the four objects and lets the ellipsis stand for the rest.
    EXPECT_EQ(*error.errorDescription(),
              "The bucket path \u201cvols/one\u201d already holds 4 objects (a.txt, b/c.txt, d.txt, \u2026) that this "
              "volume did not save; its next save would replace them with the volume\u2019s content. Choose an empty "
              "path, or pass --force to replace them.");
  }
  // The recorder keeps the calls of all three setups, so only the last one is compared. The
  // recorded create writes no config file, which is why the section counts as new and is deleted.
  EXPECT_EQ(argumentsRun().back(), deleteArgs());
  // Empty because the earlier record was deleted before this setup; otherwise the undo would have
  // put it back.
  EXPECT_TRUE(credentials().readAllCredentials(configuration().remoteName).empty());
}

// The record a save leaves at the bucket path is not one of the objects the next save replaces,
// and it is read so the caller can tell whose save lies there. An unreadable one counts as none.
TEST_F(RemoteProvisionerTest, TheRecordOfTheLastSaveIsReadAndNotCounted) {
  ProcessResult held = exited(0);
  // Only the record directly at the path is left out. The file of the same name under sub/ is an
  // ordinary object, so the count is two.
  held.stdout = ".tolvane-save.json\na.txt\nsub/.tolvane-save.json\n";
  // The same record is written into the reply as JSON and expected back from the callback, so the
  // comparison covers the whole way through parsing.
  const RemoteSaveRecord record(Uuid::random(), "Work", Seconds{std::chrono::seconds{1'700'000'000}});
  ProcessResult recordRead = exited(0);
  recordRead.stdout = record.toJson().dump();
  // The record is read by its full path under the remote, with the same time and retry limits as
  // the listings.
  const Args cat{"cat",
                 configuration().remoteName + ":vols/one/.tolvane-save.json",
                 "--config",
                 conf_.string(),
                 "--contimeout",
                 "5s",
                 "--timeout",
                 "4s",
                 "--low-level-retries",
                 "2",
                 "--retries",
                 "1"};
  struct Case {
    const char* name;
    ProcessResult read;
    std::optional<RemoteSaveRecord> expected;
  };
  // Exits with 0 but is not JSON, so success of the command alone must not be taken for a record.
  ProcessResult garbled = exited(0);
  garbled.stdout = "{ not a record";
  // Exit code 3 in the last row stands for a record that vanished between the listing and the
  // read.
  const std::vector<Case> cases{{"readable", recordRead, record},
                                {"unreadable", garbled, std::nullopt},
                                {"gone meanwhile", exited(3), std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts without the credentials the previous one stored.
    credentials().deleteCredentials(configuration().remoteName);
    runner_->enqueue(exited(0));
    runner_->enqueue(exited(0));
    runner_->enqueue(held);
    // The fourth reply answers the read of the record, which comes after the listing has shown
    // that other objects are there.
    runner_->enqueue(c.read);
    std::optional<RemoteProvisioner::ExistingContent> asked;
    provisioner().configureRemote(configuration(), kDescriptor, kSecrets, [&](const auto& existing) {
      asked = existing;
      return true;
    });
    // The question is asked in all three cases: failing to read the record neither ends the setup
    // nor counts as approval.
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->objectCount, 2u);
    EXPECT_EQ(asked->examples, (std::vector<std::string>{"a.txt", "sub/.tolvane-save.json"}));
    EXPECT_EQ(asked->saveRecord, c.expected);
    // The read is the last call, and the callback gets its result, so it has to happen before the
    // question is put.
    EXPECT_EQ(argumentsRun().back(), cat);
  }

  // A path that holds only the record holds nothing to replace: nothing is read or asked.
  credentials().deleteCredentials(configuration().remoteName);
  ProcessResult onlyRecord = exited(0);
  onlyRecord.stdout = ".tolvane-save.json\n";
  runner_->enqueue(exited(0));
  runner_->enqueue(exited(0));
  runner_->enqueue(onlyRecord);
  bool called = false;
  provisioner().configureRemote(configuration(), kDescriptor, kSecrets, [&](const auto&) { return called = true; });
  EXPECT_FALSE(called);
  // The last call is still the listing, so no `cat` followed it.
  EXPECT_EQ(argumentsRun().back()[0], "lsf");
}

}  // namespace
}  // namespace tolvane
