// The tool's remote commands as a user runs them: against s3rver on 127.0.0.1 with the installed
// rclone, the values given as options, as the environment pair and typed at a terminal prompt.
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/rclone/RCloneRunner.h"
#include "core/remote/RemoteCredentialStore.h"
#include "core/remote/RemoteProvisioner.h"
#include "support/BuildPaths.h"
#include "support/ProcessRun.h"
#include "support/S3rverFixture.h"
#include "support/TempDir.h"
#include "support/TerminalRun.h"

#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::S3Server;
using test::runOnTerminal;
using test::s3rverInstalled;
using ::testing::HasSubstr;
using ::testing::Not;

// Gives each test its own server, data directory and saved volume "Work", all below one temporary
// directory. The tool runs as a child process, and the tests then open the repository, the rclone
// configuration and the credential store themselves to see what it left behind.
class RemoteToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Either skip leaves SetUp before the server exists; TearDown still runs, and resetting the
    // empty pointer does nothing.
    if (!RCloneRunner::defaultExecutable()) GTEST_SKIP() << "rclone is not installed";
    if (!s3rverInstalled()) GTEST_SKIP() << "s3rver is not installed";
    fs::create_directories(data_);
    fs::create_directories(dir_ / "Work");
    // Two buckets are created so that a later setup can move the volume from one to the other.
    server_ = std::make_unique<S3Server>(dir_ / "s3", dir_ / "s3rver.log", std::vector<std::string>{"vols", "spare"});
    SQLite3VolumeRepository::inDirectory(data_).save(
        {Volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, (dir_ / "Work").string())});
    // The credential store is read here as the tool wrote it.
    ::setenv("TOLVANE_APP_SUPPORT_DIR", data_.c_str(), 1);
  }
  // The server is stopped while its directory still exists, since temp_ is destroyed only with the
  // fixture. The variable is removed so that it does not carry over into later tests of the same
  // process.
  void TearDown() override {
    server_.reset();
    ::unsetenv("TOLVANE_APP_SUPPORT_DIR");
  }

  [[nodiscard]] std::map<std::string, std::string> environment(std::map<std::string, std::string> extra = {}) const {
    // insert leaves keys that are already there alone, so a value passed in extra wins over the
    // default.
    extra.insert({{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", dir_.string()},
                  {"TOLVANE_APP_SUPPORT_DIR", data_.string()}, {"CLI_TESTING", "1"}});
    return extra;
  }
  [[nodiscard]] std::vector<std::string> tool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), ::tolvane::test::toolProgram());
    return arguments;
  }
  // Opens the repository anew on every call, so it shows what the last tool run wrote. It throws
  // if no volume is stored.
  [[nodiscard]] Volume stored() const { return SQLite3VolumeRepository::inDirectory(data_).load().at(0); }
  [[nodiscard]] bool hasSection(const std::string& name) const {
    return RemoteProvisioner::configHasSection(data_ / "rclone.conf", name);
  }

  // The order of these members matters: dir_ is initialised from temp_, and data_ from dir_.
  test::TempDir temp_{"tolvane-remote-tool"};
  fs::path dir_ = temp_.path();
  fs::path data_ = dir_ / "data";
  std::unique_ptr<S3Server> server_;
};

TEST_F(RemoteToolTest, SetUpByOptionsEnvironmentAndPromptThenUnset) {
  const std::string endpoint = server_->endpoint();

  // Options: the secrets work, with a warning that the process list shows them.
  auto run = test::runProcess(tool({"remote", "setup", "Work", "s3-compatible", "--bucket", "vols", "--endpoint",
                                    endpoint, "--access-key-id", "S3RVER", "--secret-access-key", "S3RVER"}),
                              environment());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "Configuring s3-compatible for \"Work\"...\nStorage configured for \"Work\" \u2192 s3-compatible://vols\n");
  EXPECT_THAT(run.err, HasSubstr("tolvane: warning: --access-key-id is visible to other users of this machine"));
  // The provider's rclone name is "Other", which gives the variable its OTHER_ prefix.
  EXPECT_THAT(run.err, HasSubstr("--secret-access-key is visible to other users of this machine in the process list; "
                                 "set OTHER_SECRET_ACCESS_KEY in the environment"));
  // The warnings name the options but must not repeat their values.
  EXPECT_THAT(run.err, Not(HasSubstr("S3RVER")));
  const Volume first = stored();
  ASSERT_TRUE(first.options.remoteStorage);
  EXPECT_TRUE(first.options.useRemoteStorage);
  // Kept to check later that the next setup removes this remote.
  const std::string firstRemote = first.options.remoteStorage->remoteName;
  EXPECT_TRUE(hasSection(firstRemote));
  // The configuration file must not show the credentials in plain text.
  EXPECT_THAT(readFile(data_ / "rclone.conf"), Not(HasSubstr("S3RVER")));

  run = test::runProcess(tool({"remote", "info", "Work"}), environment());
  ASSERT_EQ(run.status, 0) << run.err;
  // The label column is 13 wide: "remote-name" has 11 characters, plus two spaces. No path was
  // given, so its row reads "(none)" and the location ends at the bucket.
  EXPECT_EQ(run.out, "FIELD        VALUE\nvolume       Work\nurl          ram://Work\nconfigured   yes\n"
                     "provider     Other S3-compatible\nlocation     s3-compatible://vols\nremote-name  " +
                         firstRemote + "\nbucket       vols\npath         (none)\nenabled      yes\n");

  // The environment pair, other settings: the earlier remote and its credentials go.
  run = test::runProcess(tool({"remote", "setup", "Work", "OTHER", "--bucket", "vols", "--path", "sub", "--endpoint",
                               endpoint}),
                         environment({{"OTHER_ACCESS_KEY_ID", "S3RVER"}, {"OTHER_SECRET_ACCESS_KEY", "S3RVER"}}));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // "OTHER" was typed as the provider, which matches the rclone name "Other" whatever the case;
  // the output uses the provider's id.
  EXPECT_THAT(run.out, HasSubstr("Storage configured for \"Work\" \u2192 s3-compatible://vols/sub"));
  // Secrets taken from the environment do not show in the process list, so no warning is printed.
  EXPECT_EQ(run.err, "");
  const std::string secondRemote = stored().options.remoteStorage->remoteName;
  // Changed settings get a fresh remote name instead of overwriting the old section, so both the
  // old section and its credentials have to be cleaned up.
  EXPECT_NE(secondRemote, firstRemote);
  EXPECT_TRUE(hasSection(secondRemote));
  EXPECT_FALSE(hasSection(firstRemote));
  EXPECT_TRUE(RemoteCredentialStore::live().readAllCredentials(firstRemote).empty());
  // Shows that the cleanup is limited to the replaced remote and does not empty the whole store.
  EXPECT_FALSE(RemoteCredentialStore::live().readAllCredentials(secondRemote).empty());

  // The prompt: both secrets typed at the terminal, never echoed.
  run = runOnTerminal(tool({"remote", "setup", "Work", "s3-compatible", "--bucket", "spare", "--endpoint", endpoint}),
                      environment(), {{"Access key ID: ", "S3RVER"}, {"Secret access key: ", "S3RVER"}});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Storage configured for \"Work\" \u2192 s3-compatible://spare"));
  // The typed secrets would appear in the captured terminal output if the prompt echoed them.
  EXPECT_THAT(run.out, Not(HasSubstr("S3RVER")));
  const std::string thirdRemote = stored().options.remoteStorage->remoteName;
  EXPECT_TRUE(hasSection(thirdRemote));
  EXPECT_FALSE(hasSection(secondRemote));

  // No answer at the prompt: nothing is provisioned and the volume keeps its configuration.
  run = runOnTerminal(tool({"remote", "setup", "Work", "minio", "--bucket", "vols", "--endpoint", endpoint}),
                      environment(), {{"Access key ID: ", ""}});
  // The empty answer to the first question ends the command; the second secret is not asked for.
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("tolvane: missing required value for 'access_key_id'"));
  // The same remote name as before shows that the failed attempt did not replace the working
  // configuration.
  EXPECT_EQ(stored().options.remoteStorage->remoteName, thirdRemote);

  // Unset: back to the local snapshot, the remote and its credentials gone, sync untouched.
  run = test::runProcess(tool({"remote", "unset", "Work"}), environment());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Removed remote storage for \"Work\"\n");
  EXPECT_FALSE(hasSection(thirdRemote));
  EXPECT_TRUE(RemoteCredentialStore::live().readAllCredentials(thirdRemote).empty());
  const Volume after = stored();
  // Both the flag and the configuration are cleared, so nothing is retained for switching back on.
  EXPECT_FALSE(after.options.useRemoteStorage);
  EXPECT_FALSE(after.options.remoteStorage);
  EXPECT_TRUE(after.options.syncEnabled);

  run = test::runProcess(tool({"remote", "info", "Work"}), environment());
  EXPECT_EQ(run.out, "FIELD       VALUE\nvolume      Work\nurl         ram://Work\nconfigured  no\n");
  // A second unset finds nothing to remove; it still succeeds, but with a different message.
  run = test::runProcess(tool({"remote", "unset", "Work"}), environment());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "\"Work\" has no remote storage configured\n");
}

TEST_F(RemoteToolTest, ListNeedsNoRepository) {
  // The whole data directory goes, not just the database, so the command has nothing to fall back
  // on.
  fs::remove_all(data_);
  const auto run = test::runProcess(tool({"remote", "list"}), environment());
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("[Other S3-compatible]\n  provider name  : Other\n  url scheme      : s3-compatible://...\n"
                                 "  fields:\n    --bucket  (text)  Bucket  (required)\n"));
  // Listing providers must not create a repository as a side effect either.
  EXPECT_FALSE(fs::exists(data_ / "repository.db"));
}

// The fields are listed as the options the user types.
TEST_F(RemoteToolTest, ListShowsTheOptionsAsTyped) {
  const auto run = test::runProcess(tool({"remote", "list"}), environment());
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("    --access-key-id  (secret)  "));
  EXPECT_THAT(run.out, HasSubstr("    --secret-access-key  (secret)  "));
  // Covers the entire output, not only the option names, so an underscore in any provider or field
  // text of the catalogue would fail this too.
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("_")));
}

}  // namespace
}  // namespace tolvane
