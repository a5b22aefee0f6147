// Remote storage against a real S3-compatible server (s3rver from the repository's node_modules)
// on 127.0.0.1, driven by the installed rclone: set a remote up, check it, save a volume's content
// there and restore it, and the failures a user meets.
#include "core/errors/SyncError.h"
#include "core/model/Volume.h"
#include "core/mounting/RecordedMount.h"
#include "core/mounting/SystemProcessRunner.h"
#include "core/persistence/Encryptor.h"
#include "core/persistence/FileSecretStore.h"
#include "core/rclone/RCloneRunner.h"
#include "core/remote/RemoteProviders.h"
#include "core/remote/RemoteProvisioner.h"
#include "core/remote/RemoteStorageError.h"
#include "core/remote/RemoteVolumeConfigurations.h"
#include "core/sync/PendingSyncs.h"
#include "core/sync/RemountWithRestoreWorkflow.h"
#include "core/sync/SaveToStorageWorkflow.h"
#include "frontend/RemoteValueResolver.h"
#include "support/BuildPaths.h"
#include "support/ChangingFileWriters.h"
#include "support/ProcessRun.h"
#include "support/RCloneTestSupport.h"
#include "support/RecordingLogger.h"
#include "support/RemoteTestSupport.h"
#include "support/S3rverFixture.h"
#include "support/WorkflowTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using test::S3Server;
using test::s3rverInstalled;
using test::s3rverProgram;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kAccessKey = test::kS3rverAccessKey;
constexpr const char* kSecretKey = test::kS3rverSecretKey;

class S3RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rclone_ = RCloneRunner::defaultExecutable();
    if (!rclone_) GTEST_SKIP() << "rclone is not installed";
    if (!s3rverInstalled()) {
      GTEST_SKIP() << "s3rver is not installed (" << s3rverProgram().string()
                   << "); scripts/install-deps.sh installs it with npm";
    }
    server_ = std::make_unique<S3Server>(dir_ / "s3", dir_ / "s3rver.log", std::vector<std::string>{"vols", "spare"});

    const auto catalogue = RemoteProviders::loadCatalogue({fs::path(::tolvane::test::sourceDir()) / "resources"});
    const auto generic = RemoteProviders::resolve(catalogue, "Other S3-compatible");
    ASSERT_TRUE(generic) << "the shipped catalogue has the generic provider";
    descriptor_ = *generic;
    fs::create_directories(data_);
  }

  [[nodiscard]] RemoteCredentialStore credentials() const {
    return RemoteCredentialStore(std::make_shared<FileSecretStore>(
        data_ / RemoteCredentialStore::filename, Encryptor::withKeyFile(data_ / "secret-store.key")));
  }
  [[nodiscard]] RemoteProvisioner provisioner() const {
    return RemoteProvisioner(std::make_shared<SystemProcessRunner>(), *rclone_, conf_, credentials());
  }

  // What the command-line tool does: values from its options and the environment, nothing asked.
  [[nodiscard]] frontend::RemoteValueResolver::Values resolve(std::map<std::string, std::string> options,
                                                    std::map<std::string, std::string> environment) const {
    frontend::RemoteValueResolver resolver(
        [options](const std::string& key) -> std::optional<std::string> {
          const auto it = options.find(key);
          return it == options.end() ? std::nullopt : std::optional(it->second);
        },
        [environment](const std::string& name) -> std::optional<std::string> {
          const auto it = environment.find(name);
          return it == environment.end() ? std::nullopt : std::optional(it->second);
        },
        [](const std::string& text, bool) -> std::optional<std::string> {
          ADD_FAILURE() << "asked for " << text;
          return std::nullopt;
        });
    return resolver.resolve(descriptor_);
  }

  [[nodiscard]] RCloneRunner runner() const {
    return RCloneRunner(program_ ? program_ : rclone_, RCloneRunner::defaultIsPathPresent,
                        [this](const std::string&, const std::string&) { return std::optional(container_); });
  }
  // From here on the runners run rclone through a script that first writes rclone's command (its
  // first argument) into the returned file.
  fs::path recordCommands() {
    const fs::path calls = dir_ / "rclone-calls";
    program_ = test::writeScript(dir_ / "rclone-recording", "printf '%s\\n' \"$1\" >> '" + calls.string() +
                                                                "'\nexec '" + rclone_->string() + "' \"$@\"");
    return calls;
  }

  // A volume saved to the bucket "vols" below "work", set up as the tool sets one up, with the
  // workflows that mount and save it.
  struct RemoteVolume {
    Volume volume;
    StorageTargetResolver targets;
    RemountWithRestoreWorkflow remount;
    SaveToStorageWorkflow save;
  };
  [[nodiscard]] RemoteVolume remoteVolume() {
    const auto values = resolve({{"bucket", "vols"}, {"endpoint", server_->endpoint()}, {"path", "work"}},
                                {{"OTHER_ACCESS_KEY_ID", kAccessKey}, {"OTHER_SECRET_ACCESS_KEY", kSecretKey}});
    const auto configuration =
        RemoteVolumeConfigurations::make(volumeID_, descriptor_.id, values.fieldValues, values.secrets);
    provisioner().configureRemote(configuration, descriptor_, values.secrets);
    VolumeOptions options;
    options.syncEnabled = true;
    options.useRemoteStorage = true;
    options.remoteStorage = configuration;
    StorageTargetResolver targets([this](const std::string& name) { return credentials().readAllCredentials(name); },
                                  conf_, [this](const Volume&) { return container_; });
    const auto locate = [this](const Volume&) { return container_; };
    return RemoteVolume{
        .volume = Volume(volumeID_, VolumeSize{64, SizeUnit::MB}, (dir_ / "Work").string(), std::nullopt, options),
        .targets = targets,
        .remount = RemountWithRestoreWorkflow(runner(), {}, targets, {}, locate),
        .save = SaveToStorageWorkflow(runner(), {}, MountPathReplacement{}, {}, targets, locate)};
  }

  // What the bucket holds for the volume, read back through a copy into a folder of its own.
  [[nodiscard]] std::map<std::string, std::string> bucketContent(const RemoteVolume& remote) const {
    const fs::path restored = dir_ / "restored";
    fs::remove_all(restored);
    fs::create_directories(restored);
    runner().runSync(remote.targets.target(remote.volume), StorageTarget::local(restored.string()),
                     StorageTarget::SyncDirection::download, RCloneArguments::SyncOptions(remote.volume.options),
                     RCloneRunner::TransferVerb::sync);
    return test::treeOf(restored);
  }

  [[nodiscard]] bool confHasSection(const std::string& name) const {
    return RemoteProvisioner::configHasSection(conf_, name);
  }

  TempDir dir_;
  fs::path data_ = dir_ / "data";
  fs::path conf_ = data_ / "rclone.conf";
  fs::path container_ = dir_ / "container";
  std::optional<fs::path> rclone_;
  std::optional<fs::path> program_;
  std::unique_ptr<S3Server> server_;
  RemoteStorageProviderDescriptor descriptor_;
  Uuid volumeID_ = *Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B");
};

void fillVolume(const fs::path& volume) {
  writeFile(volume / "notes.txt", "first version");
  writeFile(volume / "with space é.txt", "unicode name");
  writeFile(volume / "deep" / "er" / "data.bin", std::string(300000, '\x7f'));
  writeFile(volume / "deep" / "empty-file", "");
}

TEST_F(S3RemoteTest, ConfigureCheckSaveRestoreAndRemove) {
  const auto values = resolve({{"bucket", "vols"}, {"endpoint", server_->endpoint()}, {"path", "volumes/one"}},
                              {{"OTHER_ACCESS_KEY_ID", kAccessKey}, {"OTHER_SECRET_ACCESS_KEY", kSecretKey}});
  EXPECT_EQ(values.secrets, (std::map<std::string, std::string>{{"access_key_id", kAccessKey},
                                                                 {"secret_access_key", kSecretKey}}));
  const auto configuration = RemoteVolumeConfigurations::make(volumeID_, descriptor_.id, values.fieldValues,
                                                              values.secrets);
  EXPECT_EQ(RemoteVolumeConfigurations::providerURL(configuration, descriptor_.urlScheme()),
            "s3-compatible://vols/volumes/one");

  auto recorder = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(recorder, [&] { provisioner().configureRemote(configuration, descriptor_, values.secrets); });

  // The section carries the endpoint and the fixed options, never a secret; the secrets are sealed.
  const std::string conf = readFile(conf_);
  EXPECT_TRUE(confHasSection(configuration.remoteName));
  EXPECT_THAT(conf, HasSubstr("endpoint = " + server_->endpoint()));
  EXPECT_THAT(conf, HasSubstr("force_path_style = true"));
  EXPECT_THAT(conf, HasSubstr("env_auth = true"));
  EXPECT_THAT(conf, Not(HasSubstr(kAccessKey)));
  EXPECT_THAT(readFile(data_ / RemoteCredentialStore::filename), Not(HasSubstr(kAccessKey)));
  EXPECT_EQ(credentials().readAllCredentials(configuration.remoteName).at("secret_access_key"), kSecretKey);
  for (const auto& line : recorder->lines()) EXPECT_THAT(line.message, Not(HasSubstr(kSecretKey)));

  // The volume's storage target is the remote, with the stored credentials.
  VolumeOptions options;
  options.syncEnabled = true;
  options.useRemoteStorage = true;
  options.remoteStorage = configuration;
  const Volume volume(volumeID_, VolumeSize{64, SizeUnit::MB}, (dir_ / "volume").string(), std::nullopt, options);
  const StorageTargetResolver targets(
      [this](const std::string& name) { return credentials().readAllCredentials(name); }, conf_,
      [this](const Volume&) { return container_; });
  const auto target = targets.target(volume);
  ASSERT_TRUE(target.isRemote());
  EXPECT_EQ(target.rcloneString(), configuration.remoteName + ":vols/volumes/one/");

  fillVolume(volume.mountPath());
  fs::permissions(fs::path(volume.mountPath()) / "notes.txt", fs::perms::owner_read | fs::perms::owner_write);
  const RCloneArguments::SyncOptions syncOptions(FileComparisonMethod::checksum);
  runner().runSync(StorageTarget::local(volume.mountPath()), target, StorageTarget::SyncDirection::upload, syncOptions,
                   RCloneRunner::TransferVerb::sync);

  // A second save sends what changed and removes what was deleted.
  writeFile(fs::path(volume.mountPath()) / "notes.txt", "second version");
  fs::remove(fs::path(volume.mountPath()) / "deep" / "empty-file");
  runner().runSync(StorageTarget::local(volume.mountPath()), target, StorageTarget::SyncDirection::upload, syncOptions,
                   RCloneRunner::TransferVerb::sync);

  // The remote keeps a file's mode as object metadata (the upload passes --metadata).
  std::map<std::string, std::string> environment;
  for (const auto& entry : RCloneRunner::childEnvironment({}, target, target)) {
    environment[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  std::vector<std::string> listing{rclone_->string(), "lsjson", "--metadata", target.rcloneString() + "notes.txt"};
  for (const auto& flag : target.configArguments()) listing.push_back(flag);
  EXPECT_THAT(test::runProcess(listing, environment).out, HasSubstr("\"mode\":\"100600\""));

  const auto restored = dir_ / "restored";
  fs::create_directories(restored);
  runner().runSync(target, StorageTarget::local(restored.string()), StorageTarget::SyncDirection::download,
                   syncOptions, RCloneRunner::TransferVerb::sync);
  EXPECT_EQ(readFile(restored / "notes.txt"), "second version");
  EXPECT_EQ(readFile(restored / "with space é.txt"), "unicode name");
  EXPECT_TRUE(readFile(restored / "deep" / "er" / "data.bin") == std::string(300000, '\x7f'));
  EXPECT_FALSE(fs::exists(restored / "deep" / "empty-file"));

  provisioner().deconfigureRemote(configuration.remoteName);
  EXPECT_FALSE(confHasSection(configuration.remoteName));
  EXPECT_EQ(credentials().readRecord(configuration.remoteName), std::nullopt);
}

// A mount from the remote killed while it filled the volume: a save completes the fill from the
// remote before it mirrors anything there, so the bucket and the folder keep every file, and what
// was written into the half-filled volume is kept too.
TEST_F(S3RemoteTest, ASaveCompletesAFillFromTheRemoteThatWasCutOff) {
  if (!test::runningAsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const RemoteVolume remote = remoteVolume();
  const Volume& volume = remote.volume;
  const RemountWithRestoreWorkflow& remount = remote.remount;
  const SaveToStorageWorkflow& save = remote.save;
  test::TmpfsMounts mounts;
  const auto mountAction = [&](const Volume& v) { mounts.mount(v.mountPath()); };
  const auto unmountAction = [&](const Volume& v) { mounts.unmount(v.mountPath()); };

  const fs::path folder = volume.mountPath();
  fillVolume(folder);
  const auto whole = test::treeOf(folder);
  remount.execute(volume, mountAction, unmountAction);
  save.execute(volume, unmountAction);
  ASSERT_EQ(test::treeOf(folder), whole);

  // The killed mount's leftovers: its marker, and a volume with one file cut off, the rest missing
  // (made and, by root, recorded before its fill began).
  const PendingSyncs pending(volume, {}, container_);
  pending.beginFill();
  mounts.mount(folder);
  if (RecordedMount::applies()) RecordedMount::record(volume, container_);
  writeFile(folder / "deep" / "er" / "data.bin", std::string(1000, '\x7f'));
  writeFile(folder / "mine.txt", "written meanwhile");
  auto expected = whole;
  expected["mine.txt"] = "written meanwhile";

  save.execute(volume, unmountAction);
  EXPECT_FALSE(pending.fillPending());
  EXPECT_TRUE(test::treeOf(folder) == expected);
  EXPECT_TRUE(bucketContent(remote) == expected) << "the bucket lost or cut a file";

  // Cut off again and found mounted: completing the fill from the remote makes it whole.
  remount.execute(volume, mountAction, unmountAction);
  mounts.unmount(folder);
  pending.beginFill();
  mounts.mount(folder);
  writeFile(folder / "notes.txt", "first");
  remount.completeFill(volume);
  EXPECT_FALSE(pending.fillPending());
  EXPECT_TRUE(test::treeOf(folder) == expected);
  mounts.unmount(folder);
}

// A file rewritten in place in a loop while the volume is saved to the remote. rclone removes an
// object whose hash no longer matches the file (which it reads again after the upload), and a
// server may keep what an upload it never finished sent. A store keeps no earlier version, so the
// save puts the file as it read there and says that none is kept: the bucket never loses the file,
// and holds a whole version of it whenever the save names nothing.
TEST_F(S3RemoteTest, AFileRewrittenWhileItIsSavedStaysInTheBucketAndTheSaveSaysHow) {
  if (!test::runningAsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const RemoteVolume remote = remoteVolume();
  const Volume& volume = remote.volume;
  const RemountWithRestoreWorkflow& remount = remote.remount;
  const SaveToStorageWorkflow& save = remote.save;
  test::TmpfsMounts mounts;
  const fs::path folder = volume.mountPath();
  writeFile(folder / "notes.txt", "notes");
  writeFile(folder / "big.bin", test::Rewriter::kFirst);
  remount.execute(
      volume, [&](const Volume& v) { mounts.mount(v.mountPath(), 128); },
      [&](const Volume& v) { mounts.unmount(v.mountPath()); });

  int partial = 0;
  int resent = 0;  // refused by rclone, then sent as the runner read it
  {
    test::Rewriter rewriter(folder / "big.bin");
    for (int round = 0; round < test::changingFileRounds(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + 30 * (round % 3)));
      auto recorder = std::make_shared<RecordingLogger>();
      const auto uploaded = Log::withSwappedSharedLog(
          recorder, [&] { return save.upload(volume, PendingSyncMarker::Trigger::periodic); });
      for (const auto& line : recorder->lines()) resent += line.message.find("as it reads now") != std::string::npos;
      EXPECT_TRUE(uploaded.target.isRemote());
      EXPECT_TRUE(uploaded.changing.keptEarlierVersion.empty());
      const auto saved = bucketContent(remote);
      ASSERT_TRUE(saved.contains("big.bin")) << "the bucket lost the file";
      const bool named = uploaded.changing.savedWhileChanging == std::vector<std::string>{"big.bin"};
      if (named) ++partial;
      EXPECT_TRUE(named || test::Rewriter::isWhole(saved.at("big.bin")))
          << saved.at("big.bin").size() << " bytes in the bucket, and the save named nothing";
      EXPECT_EQ(saved.at("notes.txt"), "notes");
    }
  }
  std::cout << "rounds: " << test::changingFileRounds() - partial << " saved whole, " << partial << " partial ("
            << resent << " sent as read after a refusal)\n";
  // The save's own copies went with it.
  for (const auto& entry : fs::directory_iterator(container_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("tolvane-changing")) << entry.path();
  }
  mounts.unmount(folder);
}

// A small file a program rewrites in place every 10 ms, opening and closing it each time, while the
// volume is saved to the remote: the runner copies it in a moment when it stays still and sends
// that copy up as one object. The bucket holds a whole version written while the save ran, and the
// save names nothing.
TEST_F(S3RemoteTest, AFileRewrittenEveryFewMillisecondsGoesUpWholeAsOneObjectFromAMomentItStaysStill) {
  if (!test::runningAsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path calls = recordCommands();
  const RemoteVolume remote = remoteVolume();
  test::TmpfsMounts mounts;
  const fs::path folder = remote.volume.mountPath();
  writeFile(folder / "notes.txt", "notes");
  writeFile(folder / "numbers.txt", test::NumberWriter::version(1));
  remote.remount.execute(
      remote.volume, [&](const Volume& v) { mounts.mount(v.mountPath(), 64); },
      [&](const Volume& v) { mounts.unmount(v.mountPath()); });
  {
    test::NumberWriter writer(folder / "numbers.txt");
    for (int round = 0; round < test::changingFileRounds(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + 100 * (round % 3)));
      fs::remove(calls);
      const auto began = test::NumberWriter::Clock::now();
      const auto uploaded = remote.save.upload(remote.volume, PendingSyncMarker::Trigger::periodic);
      EXPECT_TRUE(uploaded.target.isRemote());
      EXPECT_TRUE(uploaded.changing.empty()) << SyncError::changingFilesSummary(uploaded.changing);
      // The two passes read it while it changed; then it went up as one object, before the record
      // the save leaves beside the content.
      EXPECT_EQ(readFile(calls), "sync\nsync\ncopyto\ncopyto\n");
      const auto saved = bucketContent(remote);
      const auto number = test::NumberWriter::numberIn(saved.at("numbers.txt"));
      ASSERT_TRUE(number) << "not a whole version: \"" << saved.at("numbers.txt") << "\"";
      const auto written = writer.writtenAt(*number);
      EXPECT_TRUE(written && *written >= began) << "version " << *number << ", written before the save began";
      EXPECT_EQ(saved.at("notes.txt"), "notes");
    }
  }
  // The save's own copies went with it.
  for (const auto& entry : fs::directory_iterator(container_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("tolvane-changing")) << entry.path();
  }
  mounts.unmount(folder);
}

TEST_F(S3RemoteTest, WrongSettingsGiveTheirMessageAndLeaveNothingBehind) {
  // This server checks the access key id but not the request signature: a wrong access key id is
  // the wrong secret it can tell.
  struct Case {
    std::string name;
    std::map<std::string, std::string> options;
    std::string message;
  };
  const std::string endpoint = server_->endpoint();
  const std::vector<Case> cases = {
      {.name = "wrong access key id",
       .options = {{"bucket", "vols"},
                   {"endpoint", endpoint},
                   {"access_key_id", "WRONGKEY"},
                   {"secret_access_key", kSecretKey}},
       .message = "Invalid credentials for the requested resource."},
      {.name = "no such bucket",
       .options = {{"bucket", "missing"},
                   {"endpoint", endpoint},
                   {"access_key_id", kAccessKey},
                   {"secret_access_key", kSecretKey}},
       .message = "Bucket does not exist. Check the bucket name."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto values = resolve(c.options, {});
    const auto configuration = RemoteVolumeConfigurations::make(volumeID_, descriptor_.id, values.fieldValues,
                                                                values.secrets);
    try {
      provisioner().configureRemote(configuration, descriptor_, values.secrets);
      ADD_FAILURE() << "no error";
    } catch (const RemoteStorageError& error) {
      EXPECT_EQ(error.kind(), RemoteStorageError::Case::verificationFailed);
      EXPECT_EQ(error.errorDescription(), c.message) << error.stderrText();
    }
    EXPECT_FALSE(confHasSection(configuration.remoteName));
    EXPECT_EQ(credentials().readRecord(configuration.remoteName), std::nullopt);
  }
}

TEST_F(S3RemoteTest, AFailedCheckOfTheSettingsAVolumeUsesKeepsItsRemote) {
  const std::map<std::string, std::string> options{{"bucket", "spare"},
                                                   {"endpoint", server_->endpoint()},
                                                   {"access_key_id", kAccessKey},
                                                   {"secret_access_key", kSecretKey}};
  const auto values = resolve(options, {});
  const auto configuration = RemoteVolumeConfigurations::make(volumeID_, descriptor_.id, values.fieldValues,
                                                              values.secrets);
  provisioner().configureRemote(configuration, descriptor_, values.secrets);
  const auto record = credentials().readRecord(configuration.remoteName);

  // The bucket goes away; the same settings entered again name the same remote, whose check fails.
  auto environment = RemoteProvisioner::verificationEnvironment(
      credentials().readAllCredentials(configuration.remoteName), {"AWS_CA_BUNDLE=x"});
  const auto removed = SystemProcessRunner().run(
      {.executable = rclone_->string(),
       .arguments = {"rmdir", configuration.remoteName + ":spare", "--config", conf_.string()},
       .environment = environment});
  ASSERT_EQ(removed.exitCode, 0) << removed.stderr;
  const auto again = resolve(options, {});
  const auto sameSettings = RemoteVolumeConfigurations::make(volumeID_, descriptor_.id, again.fieldValues,
                                                             again.secrets);
  ASSERT_EQ(sameSettings.remoteName, configuration.remoteName);
  try {
    provisioner().configureRemote(sameSettings, descriptor_, again.secrets);
    ADD_FAILURE() << "no error";
  } catch (const RemoteStorageError& error) {
    EXPECT_EQ(error.errorDescription(), "Bucket does not exist. Check the bucket name.") << error.stderrText();
  }
  EXPECT_TRUE(confHasSection(configuration.remoteName));
  EXPECT_EQ(credentials().readRecord(configuration.remoteName), record);
}

}  // namespace
}  // namespace tolvane
