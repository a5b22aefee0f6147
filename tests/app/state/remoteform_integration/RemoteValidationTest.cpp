// Validating remote storage in the volume options editor through the real provisioner and rclone.
#include "app/state/LiveRemoteProvisioning.h"
#include "app/state/VolumeOptionsViewModel.h"
#include "support/BuildPaths.h"

#include "async/ManualExecutor.h"
#include "core/mounting/SystemProcessRunner.h"
#include "core/persistence/Encryptor.h"
#include "core/persistence/FileSecretStore.h"
#include "core/rclone/RCloneRunner.h"
#include "core/remote/RemoteCredentialStore.h"
#include "core/remote/RemoteProviders.h"
#include "core/remote/RemoteProvisioner.h"
#include "core/remote/RemoteVolumeConfigurations.h"
#include "support/FileText.h"
#include "support/ProcessRun.h"
#include "support/S3rverFixture.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using Values = std::map<std::string, std::string>;

const Uuid kVolume = *Uuid::parse("3D2C1B0A-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

// Runs the editor's model over a real provisioner whose config file and secrets lie in a temporary
// folder. The tests check those files as well as the model, since a remote can be lost on disk
// while the editor looks right.
class RemoteValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rclone_ = RCloneRunner::defaultExecutable();
    if (!rclone_) GTEST_SKIP() << "rclone is not installed";
    const auto catalogue = RemoteProviders::loadCatalogue({fs::path(::tolvane::test::sourceDir()) / "resources"});
    const auto generic = RemoteProviders::descriptor(catalogue, "s3-compatible");
    // Has to be fatal, because the descriptor is dereferenced on the next line.
    ASSERT_TRUE(generic);
    descriptor_ = *generic;
    providers_ = catalogue;
    fs::create_directories(data_);
  }

  // Builds a new store over the same file and key at each call. A read through it shows what is on
  // disk, apart from the store object that the provisioner was given.
  [[nodiscard]] RemoteCredentialStore credentials() const {
    return RemoteCredentialStore(std::make_shared<FileSecretStore>(
        data_ / RemoteCredentialStore::filename, Encryptor::withKeyFile(data_ / "secret-store.key")));
  }

  std::shared_ptr<VolumeOptionsViewModel> makeModel(const Volume& shown) {
    auto provisioning = std::make_shared<LiveRemoteProvisioning>(frontend::RemoteSetup(std::make_shared<const RemoteProvisioner>(
        std::make_shared<SystemProcessRunner>(), *rclone_, conf_, credentials())));
    // The model gets the executor as a plain pointer. The executor belongs to the fixture and
    // outlives the models, which are locals of the tests.
    return std::make_shared<VolumeOptionsViewModel>(
        VolumeOptionsViewModel::Dependencies{
            .executor = &executor_,
            .provisioning = provisioning,
            .providers = providers_,
            .remoteNameInUse = [shown](const std::string& name) {
              // Only the remote stored in the shown volume counts as in use. In the first test
              // that is the stored name; in the second the volume has no remote, so the answer is
              // false for every name.
              return shown.options.remoteStorage && shown.options.remoteStorage->remoteName == name;
            }},
        shown);
  }

  // Remote storage is switched on even when `remote` is empty, which gives a volume whose remote
  // has yet to be set up.
  static Volume volumeWith(std::optional<RemoteVolumeConfiguration> remote) {
    VolumeOptions options;
    options.useRemoteStorage = true;
    options.remoteStorage = std::move(remote);
    return Volume(kVolume, VolumeSize{64, SizeUnit::MB}, "/srv/remoteform-volume", std::nullopt, options);
  }

  // Has to stay first: data_ and conf_ are built from it, and members are initialised in the order
  // of their declaration.
  test::TempDir dir_;
  fs::path data_ = dir_ / "data";
  fs::path conf_ = data_ / "rclone.conf";
  std::optional<fs::path> rclone_;
  RemoteStorageProviderDescriptor descriptor_;
  std::vector<RemoteStorageProviderDescriptor> providers_;
  async::ManualExecutor executor_;
};

// Disconnect, type the stored settings again, validate while the endpoint does not answer: the
// check fails, and the stored volume's remote and credentials are still there for its saves.
TEST_F(RemoteValidationTest, AFailedRecheckOfTheStoredSettingsKeepsTheStoredRemote) {
  // The test counts on nothing listening at this local port, so rclone cannot connect.
  const Values fields{{"bucket", "vols"}, {"endpoint", "http://127.0.0.1:9"}};
  const Values secrets{{"access_key_id", "AKREMOTEFORM"}, {"secret_access_key", "remoteform-secret"}};
  const auto stored = RemoteVolumeConfigurations::make(kVolume, descriptor_.id, fields, secrets);

  // The remote as an earlier, successful set-up left it.
  SystemProcessRunner runner;
  // Calls rclone directly with the provisioner's own arguments, because a set-up through the model
  // would need an endpoint that answers. Only `fields` go on the command line; the secrets are
  // written to the credential store below.
  const auto created = runner.run(
      {.executable = rclone_->string(),
       .arguments = RemoteProvisioner::configCreateArguments(stored.remoteName, fields, descriptor_, conf_)});
  ASSERT_EQ(created.exitCode, 0) << created.stderr;
  auto store = credentials();
  for (const auto& [field, value] : secrets) store.writeCredential(stored.remoteName, field, value);
  // Kept whole, so the later comparisons also notice a record that was rewritten with other
  // values.
  const auto recordBefore = store.readRecord(stored.remoteName);
  ASSERT_TRUE(recordBefore);
  ASSERT_TRUE(RemoteProvisioner::configHasSection(conf_, stored.remoteName));

  auto model = makeModel(volumeWith(stored));
  model->disconnectRemote();
  // The same values as the stored ones, so a clean-up after the failed check could hit the stored
  // remote if the two were not told apart.
  model->remoteFieldValues.set(fields);
  model->remoteSecrets.set(secrets);
  model->validateRemoteStorage(descriptor_);
  // Already true before the executor has run: the flag is raised within the call itself, not by
  // the task it starts.
  EXPECT_TRUE(model->isConfiguringRemote.get());
  executor_.runUntilIdle();  // waits for rclone to give up

  EXPECT_FALSE(model->isConfiguringRemote.get());
  ASSERT_TRUE(model->remoteStorageErrorMessage.get());
  EXPECT_THAT(*model->remoteStorageErrorMessage.get(), ::testing::HasSubstr("No connection"))
      << *model->remoteStorageErrorMessage.get();
  // A failed check leaves nothing to apply.
  EXPECT_EQ(model->pendingRemoteConfiguration.get(), std::nullopt);
  EXPECT_EQ(model->remoteFieldValues.get(), fields) << "kept for a retry";
  EXPECT_TRUE(RemoteProvisioner::configHasSection(conf_, stored.remoteName));
  EXPECT_EQ(credentials().readRecord(stored.remoteName), recordBefore);

  // Discarding brings the stored remote back into the draft and removes nothing.
  model->discardChanges();
  // Gives a removal that the discard might have queued the chance to run. Without it the checks
  // below could pass too early.
  executor_.runUntilIdle();
  EXPECT_EQ(model->draft.get().options.remoteStorage, stored);
  EXPECT_TRUE(RemoteProvisioner::configHasSection(conf_, stored.remoteName));
  EXPECT_EQ(credentials().readRecord(stored.remoteName), recordBefore);
}

TEST_F(RemoteValidationTest, ASuccessfulCheckAgainstALocalS3ServerAndItsRelease) {
  if (!test::s3rverInstalled()) {
    GTEST_SKIP() << "s3rver is not installed (" << test::s3rverProgram().string() << ")";
  }
  test::S3Server server(dir_ / "s3", dir_ / "s3rver.log", {"vols"});
  auto model = makeModel(volumeWith(std::nullopt));
  // The path is typed with a slash at both ends on purpose: "/photos/2024/" has to come out as
  // "photos/2024" further down.
  model->remoteFieldValues.set({{"bucket", "vols"}, {"endpoint", server.endpoint()}, {"path", "/photos/2024/"}});
  model->remoteSecrets.set({{"access_key_id", test::kS3rverAccessKey}, {"secret_access_key", test::kS3rverSecretKey}});
  model->validateRemoteStorage(descriptor_);
  executor_.runUntilIdle();

  // The streamed part is evaluated only when the comparison fails, which is just when there is a
  // message to dereference.
  EXPECT_EQ(model->remoteStorageErrorMessage.get(), std::nullopt) << *model->remoteStorageErrorMessage.get();
  ASSERT_TRUE(model->pendingRemoteConfiguration.get());
  const auto pending = *model->pendingRemoteConfiguration.get();
  EXPECT_EQ(pending.path(), "photos/2024");
  // A successful check has already written the remote and its credentials, before anything is
  // applied. That is why discarding has something to remove at the end.
  EXPECT_TRUE(RemoteProvisioner::configHasSection(conf_, pending.remoteName));
  EXPECT_TRUE(credentials().readRecord(pending.remoteName));
  // The secrets are cleared after success, so the second validation below has to enter them again.
  EXPECT_TRUE(model->remoteSecrets.get().empty());
  // What the path holds is known for the apply: nothing yet.
  const auto empty = model->validatedContent(pending.remoteName);
  ASSERT_TRUE(empty);
  // The bucket and the trimmed path joined: "vols" and "photos/2024".
  EXPECT_EQ(empty->location, "vols/photos/2024");
  EXPECT_EQ(empty->objectCount, 0u);

  // Someone else's object there, and the same settings validated again: it is named.
  test::writeFile(dir_ / "theirs.txt", "not this volume's");
  // Uploads through a separate rclone process whose remote "elsewhere" is defined by environment
  // variables alone, with a config file of its own. The model's config stays untouched, and the
  // object has no tie to this volume.
  const auto uploaded = test::runProcess(
      {rclone_->string(), "copyto", (dir_ / "theirs.txt").string(), "elsewhere:vols/photos/2024/theirs.txt"},
      {{"HOME", dir_.path().string()},
       {"RCLONE_CONFIG", (dir_ / "inspect.conf").string()},
       {"RCLONE_CONFIG_ELSEWHERE_TYPE", "s3"},
       {"RCLONE_CONFIG_ELSEWHERE_PROVIDER", "Other"},
       {"RCLONE_CONFIG_ELSEWHERE_ENDPOINT", server.endpoint()},
       {"RCLONE_CONFIG_ELSEWHERE_FORCE_PATH_STYLE", "true"},
       {"RCLONE_CONFIG_ELSEWHERE_ACCESS_KEY_ID", test::kS3rverAccessKey},
       {"RCLONE_CONFIG_ELSEWHERE_SECRET_ACCESS_KEY", test::kS3rverSecretKey}});
  ASSERT_EQ(uploaded.status, 0) << uploaded.err;
  model->remoteFieldValues.set({{"bucket", "vols"}, {"endpoint", server.endpoint()}, {"path", "/photos/2024/"}});
  model->remoteSecrets.set({{"access_key_id", test::kS3rverAccessKey}, {"secret_access_key", test::kS3rverSecretKey}});
  model->validateRemoteStorage(descriptor_);
  executor_.runUntilIdle();
  // Looked up under the name from the first validation: the same settings must lead to the same
  // remote, now with a fresh count of 1 instead of 0.
  const auto held = model->validatedContent(pending.remoteName);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->objectCount, 1u);
  EXPECT_EQ(held->examples, std::vector<std::string>{"theirs.txt"});
  // The object was put there by hand, so no save of a volume goes with it.
  EXPECT_FALSE(held->save);

  // Never applied: discarding removes the remote and its credentials again.
  model->discardChanges();
  executor_.runUntilIdle();
  // The opposite of the first test's ending: this remote was only pending and no stored volume
  // uses it, so both the config section and the credentials have to go.
  EXPECT_FALSE(RemoteProvisioner::configHasSection(conf_, pending.remoteName));
  EXPECT_FALSE(credentials().readRecord(pending.remoteName));
}

}  // namespace
}  // namespace tolvane::app
