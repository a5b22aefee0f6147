// Credential records of rclone remotes in the secret store, and the rclone environment made of them.
#include "core/remote/RemoteCredentialStore.h"

#include "core/persistence/Encryptor.h"
#include "core/persistence/FileSecretStore.h"
#include "core/persistence/SecretStoreError.h"
#include "support/RemoteTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane {
namespace {

using test::MemorySecretStore;
using test::TempDir;
using Record = std::map<std::string, std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every behaviour holds over the real sealed file as over any other secret store.
class RemoteCredentialStoreTest : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter picks the store: true gives the encrypted file with its key file beside it,
  // false the one in memory. Tests then use only store_, so they need not know which one they got.
  void SetUp() override {
    if (GetParam()) {
      store_ = std::make_shared<FileSecretStore>(dir_ / "storage-credentials.json",
                                                 Encryptor::withKeyFile(dir_ / "secret-store.key"));
    } else {
      store_ = std::make_shared<MemorySecretStore>();
    }
  }

  // Declared before store_ and so destroyed after it, which keeps the folder object alive as long
  // as the fixture's store.
  TempDir dir_;
  std::shared_ptr<SecretStore> store_;
};

TEST_P(RemoteCredentialStoreTest, RecordsLiveFromFirstWriteToDelete) {
  RemoteCredentialStore credentials(store_);
  // A remote without a record is no error; it reads as an empty map.
  EXPECT_EQ(credentials.readAllCredentials("never-written"), Record{});

  credentials.writeCredential("r1", "access_key_id", "AKIA");
  credentials.writeCredential("r1", "secret_access_key", "s3cr3t");
  EXPECT_EQ(credentials.readAllCredentials("r1"), (Record{{"access_key_id", "AKIA"}, {"secret_access_key", "s3cr3t"}}));
  // Writing a member that exists replaces that member and keeps the others, so the secret key must
  // survive this.
  credentials.writeCredential("r1", "access_key_id", "AKIB");
  EXPECT_EQ(credentials.readAllCredentials("r1"), (Record{{"access_key_id", "AKIB"}, {"secret_access_key", "s3cr3t"}}));

  // Names are used exactly: another letter case is another record.
  credentials.writeCredential("R1", "access_key_id", "upper");
  EXPECT_EQ(credentials.readAllCredentials("R1"), (Record{{"access_key_id", "upper"}}));
  EXPECT_EQ(credentials.readAllCredentials("r1").at("access_key_id"), "AKIB");

  // Removes the whole record with both members, but not the one whose name differs only in case.
  credentials.deleteCredentials("r1");
  EXPECT_EQ(credentials.readAllCredentials("r1"), Record{});
  EXPECT_EQ(credentials.readAllCredentials("R1"), (Record{{"access_key_id", "upper"}}));
  // Deleting what is not there is harmless.
  credentials.deleteCredentials("r1");
  credentials.deleteCredentials("never-written");

  // Instances over the same store are interchangeable: nothing is cached.
  EXPECT_EQ(RemoteCredentialStore(store_).readAllCredentials("R1"), (Record{{"access_key_id", "upper"}}));
}

// Pins the stored form itself, which the other tests see only through the reader. Records already
// saved depend on both the key prefix and the JSON layout.
TEST_P(RemoteCredentialStoreTest, TheRecordIsCompactJsonUnderItsKey) {
  RemoteCredentialStore credentials(store_);
  credentials.writeCredential("r1", "access_key_id", "AKIA");
  // The quote inside the value must come out escaped, or the stored text would no longer parse.
  credentials.writeCredential("r1", "secret_access_key", "a\"b");
  EXPECT_EQ(store_->read("rclone:r1"), R"({"access_key_id":"AKIA","secret_access_key":"a\"b"})");
  EXPECT_EQ(credentials.readRecord("r1"), store_->read("rclone:r1"));
  // The name is not trimmed: its spaces stay in the key.
  EXPECT_EQ(RemoteCredentialStore::key(" r1 "), "rclone: r1 ");
}

// One bad member spoils the whole record: {"a": "b", "c": null} reads as empty, not as "a" alone.
TEST_P(RemoteCredentialStoreTest, RecordsThatAreNotObjectsOfStringsReadEmpty) {
  RemoteCredentialStore credentials(store_);
  for (const char* stored : {R"(["access_key_id"])", R"({"access_key_id": 7})", R"({"a": "b", "c": null})", "not json",
                             "", R"("text")"}) {
    // Goes straight to the store, since writeCredential would produce a well-formed object.
    store_->write("rclone:odd", stored);
    EXPECT_EQ(credentials.readAllCredentials("odd"), Record{}) << stored;
  }
  // A write then starts from nothing and replaces the unreadable record.
  credentials.writeCredential("odd", "access_key_id", "AKIA");
  EXPECT_EQ(credentials.readAllCredentials("odd"), (Record{{"access_key_id", "AKIA"}}));
}

TEST_P(RemoteCredentialStoreTest, RestoreRecordPutsTheBytesBack) {
  RemoteCredentialStore credentials(store_);
  credentials.writeCredential("r1", "access_key_id", "AKIA");
  const auto before = credentials.readRecord("r1");
  credentials.writeCredential("r1", "access_key_id", "changed");
  // Takes the raw text from readRecord, not the parsed map, so a caller can undo a change without
  // rebuilding the JSON.
  credentials.restoreRecord("r1", *before);
  EXPECT_EQ(credentials.readRecord("r1"), before);
}

// The suffix makes a failing test name the store it ran over.
INSTANTIATE_TEST_SUITE_P(Stores, RemoteCredentialStoreTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SealedFile" : "Memory"; });

// Uses the memory store because its failures can be switched on at will. The first write comes
// before that, so there is a record that could be damaged.
TEST(RemoteCredentialStoreFailures, AFailedWriteOrDeleteIsReported) {
  auto store = std::make_shared<MemorySecretStore>();
  RemoteCredentialStore credentials(store);
  credentials.writeCredential("r1", "access_key_id", "AKIA");
  store->failWrites = true;
  // The error has to reach the caller, who would otherwise believe the secret was saved.
  EXPECT_THROW(credentials.writeCredential("r1", "secret_access_key", "s"), SecretStoreError);
  store->failRemovals = true;
  EXPECT_THROW(credentials.deleteCredentials("r1"), SecretStoreError);
  // Reading still works, and the record is as it was before both failures: no secret key added, no
  // access key lost.
  EXPECT_EQ(credentials.readAllCredentials("r1"), (Record{{"access_key_id", "AKIA"}}));
}

TEST(RemoteCredentialStoreFailures, AValueThatIsNotUtf8IsRefusedNotDropped) {
  auto store = std::make_shared<MemorySecretStore>();
  RemoteCredentialStore credentials(store);
  credentials.writeCredential("r1", "access_key_id", "AKIA");
  try {
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this value cannot be stored as JSON
    // text.
    credentials.writeCredential("r1", "secret_access_key", "\xff\xfe");
    // Unlike FAIL, this lets the test go on to check the record at the end.
    ADD_FAILURE() << "no error";
  } catch (const SecretStoreError& error) {
    EXPECT_EQ(error.kind(), SecretStoreError::Case::saveFailed);
    // The message names the member at fault but must not repeat its value, which is a secret.
    EXPECT_THAT(error.reason(), ::testing::HasSubstr("secret_access_key"));
    EXPECT_THAT(error.reason(), ::testing::Not(::testing::HasSubstr("\xff")));
  }
  // The refused write must leave the earlier member in place.
  EXPECT_EQ(credentials.readAllCredentials("r1"), (Record{{"access_key_id", "AKIA"}}));
}

TEST(RemoteCredentialStoreFailures, AnUnreadableStoreFileReadsEmpty) {
  TempDir dir;
  auto store = std::make_shared<FileSecretStore>(dir / "storage-credentials.json",
                                                 Encryptor::withKeyFile(dir / "secret-store.key"));
  RemoteCredentialStore credentials(store);
  credentials.writeCredential("r1", "access_key_id", "AKIA");
  // Replaces the sealed content with plain JSON, so the store can no longer open it. The read is
  // then expected to give an empty record instead of throwing.
  test::writeFile(dir / "storage-credentials.json", "{\"tampered\": true}");
  EXPECT_EQ(credentials.readAllCredentials("r1"), Record{});
}

TEST(RemoteCredentialEnvironment, OneVariablePerMember) {
  struct Case {
    Record record;
    Pairs environment;
  };
  // A member's name is put in upper case behind "RCLONE_S3_", beyond ASCII too: "ümlaut" becomes
  // "RCLONE_S3_ÜMLAUT". Values pass through unchanged, spaces included, and an empty value still
  // yields its variable.
  const std::vector<Case> cases = {
      {.record = {}, .environment = {}},
      {.record = {{"access_key_id", "AKIA"}, {"secret_access_key", "s e c"}},
       .environment = {{"RCLONE_S3_ACCESS_KEY_ID", "AKIA"}, {"RCLONE_S3_SECRET_ACCESS_KEY", "s e c"}}},
      {.record = {{"session_token", ""}}, .environment = {{"RCLONE_S3_SESSION_TOKEN", ""}}},
      {.record = {{"ümlaut", "x"}}, .environment = {{"RCLONE_S3_ÜMLAUT", "x"}}},
  };
  for (const auto& c : cases) {
    // The order of the variables is left open, as it makes no difference to an environment.
    EXPECT_THAT(RemoteCredentialStore::credentialEnvironment(c.record),
                ::testing::UnorderedElementsAreArray(c.environment));
  }
}

TEST(RemoteCredentialStoreLive, TheFileIsInTheDataDirectory) {
  // Only the last path component is compared, so the result does not depend on where the data
  // directory lies.
  EXPECT_EQ(RemoteCredentialStore::liveFileURL().filename(), "storage-credentials.json");
}

}  // namespace
}  // namespace tolvane
