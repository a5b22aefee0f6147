// The front ends' remote setup over the core's provisioner on a scripted rclone: what a bucket path
// holds reaches the approval as frontend's own BucketContent, the record of a save included, and a
// refusal or a removal does to the remote what the provisioner does.
#include "core/persistence/RemoteSaveRecord.h"
#include "core/remote/RemoteProvisioner.h"
#include "core/remote/RemoteStorageError.h"
#include "frontend/RemoteStorage.h"
#include "support/RecordingProcessRunner.h"
#include "support/RemoteTestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>

namespace tolvane::frontend {
namespace {

using Kind = RemoteStorageProviderDescriptor::FieldKind;

const RemoteStorageProviderDescriptor kProvider{
    "prov",
    "Provider",
    "P",
    {},
    {RemoteStorageProviderDescriptor::Field{"bucket", Kind::text, "Bucket", std::nullopt},
     RemoteStorageProviderDescriptor::Field{"secret_access_key", Kind::secret, "Secret access key", std::nullopt}},
    {RemoteStorageProviderDescriptor::Field{"path", Kind::text, "Path (optional)", std::nullopt}}};

const RemoteVolumeConfiguration kConfiguration{"prov", "6f1c2b9e-0123456789abcdef0123456789abcdef",
                                               {{"bucket", "vols"}, {"path", "one"}}};

ProcessResult exited(int code, std::string output = {}) {
  ProcessResult result;
  result.exitCode = code;
  result.stdout = std::move(output);
  return result;
}

class RemoteSetupTest : public ::testing::Test {
 protected:
  [[nodiscard]] RemoteSetup setup() const {
    return RemoteSetup(std::make_shared<const RemoteProvisioner>(runner_, "/usr/bin/rclone", dir_ / "rclone.conf",
                                                                 RemoteCredentialStore(store_)));
  }
  // rclone's answers to a setup on a path that holds `listing`, whose save record reads `record`.
  void scriptSetup(const std::string& listing, const std::string& record) const {
    runner_->enqueue(exited(0));  // config create
    runner_->enqueue(exited(0));  // the bucket is there
    runner_->enqueue(exited(0, listing));
    runner_->enqueue(exited(0, record));
  }

  test::TempDir dir_{"tolvane-remote-setup"};
  std::shared_ptr<RecordingProcessRunner> runner_ = std::make_shared<RecordingProcessRunner>();
  std::shared_ptr<test::MemorySecretStore> store_ = std::make_shared<test::MemorySecretStore>();
};

TEST_F(RemoteSetupTest, TheApprovalSeesWhatThePathHoldsAndWhoseSaveLiesThere) {
  const RemoteSaveRecord record(Uuid::random(), "Work", Seconds{std::chrono::seconds{1'700'000'000}});
  scriptSetup(".tolvane-save.json\na.txt\nb/c.txt\n", record.toJson().dump());
  std::optional<BucketContent> asked;
  setup().configure(kConfiguration, kProvider, {{"secret_access_key", "s"}}, [&](const BucketContent& content) {
    asked = content;
    return true;
  });
  ASSERT_TRUE(asked);
  EXPECT_EQ(*asked, (BucketContent{.location = "vols/one",
                                   .objectCount = 2,
                                   .examples = {"a.txt", "b/c.txt"},
                                   .save = BucketContent::Save{record.volumeID(), record.savedAt()}}));
  EXPECT_EQ(contentLocation(kConfiguration), "vols/one");

  // An unreadable record is no one's save.
  scriptSetup(".tolvane-save.json\na.txt\n", "{ not a record");
  asked.reset();
  setup().configure(kConfiguration, kProvider, {{"secret_access_key", "s"}}, [&](const BucketContent& content) {
    asked = content;
    return true;
  });
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->save, std::nullopt);
}

TEST_F(RemoteSetupTest, ARefusalUndoesTheSetupAndRemovingDeletesTheRemote) {
  scriptSetup("a.txt\n", "");
  EXPECT_THROW(setup().configure(kConfiguration, kProvider, {{"secret_access_key", "s"}},
                                 [](const BucketContent&) { return false; }),
               RemoteStorageError);
  const std::vector<std::string> remove{"config", "delete", kConfiguration.remoteName, "--config",
                                        (dir_ / "rclone.conf").string()};
  EXPECT_EQ(runner_->calls().back().arguments, remove);

  runner_->enqueue(exited(0));
  setup().deconfigure(kConfiguration.remoteName);
  EXPECT_EQ(runner_->calls().back().arguments, remove);
}

}  // namespace
}  // namespace tolvane::frontend
