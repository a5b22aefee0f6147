// The remote commands' texts and their refusals before anything is provisioned, over a real
// SQLite repository in a temporary folder.
#include "cli/ExitStatus.h"
#include "cli/RemoteCommands.h"
#include "platform/ProcessRunner.h"
#include "core/persistence/SQLite3VolumeRepository.h"
#include "core/remote/RemoteProvisioner.h"
#include "core/remote/RemoteVolumeConfigurations.h"
#include "frontend/FrontEndWiring.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace tolvane::cli {
namespace {

namespace fs = std::filesystem;
using Field = RemoteStorageProviderDescriptor::Field;
using Kind = RemoteStorageProviderDescriptor::FieldKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The display name follows from the id, but every descriptor gets the same rclone provider name.
// Tests with several providers must therefore tell them apart by id or display name. The id is
// copied, not moved, because the next line reads it again.
RemoteStorageProviderDescriptor provider(std::string id, std::vector<Field> required, std::vector<Field> optional = {}) {
  RemoteStorageProviderDescriptor descriptor;
  descriptor.id = id;
  descriptor.displayName = "Display " + id;
  descriptor.rcloneProviderName = "Cloud Co";
  descriptor.requiredFields = std::move(required);
  descriptor.optionalFields = std::move(optional);
  return descriptor;
}

TEST(RemoteListText, DescribesEachKindOfField) {
  struct Case {
    Field field;
    std::string expected;
  };
  // The option name is the field id with underscores turned into hyphens. Choices come from a map
  // and so are sorted by value, "a" before "b" despite the order written here. A label is added in
  // brackets only when it differs from the value: "a" stays "a", while "b" becomes "b(Bee)". An
  // empty set of choices still prints its brackets.
  const std::vector<Case> cases{
      {.field = {"bucket", Kind::text, "Bucket", std::nullopt}, .expected = "--bucket  (text)  Bucket"},
      {.field = {"secret_access_key", Kind::secret, "Secret", std::nullopt},
       .expected = "--secret-access-key  (secret)  Secret"},
      {.field = {"region", Kind::select, "Region", std::map<std::string, std::string>{{"b", "Bee"}, {"a", "a"}}},
       .expected = "--region  (select)  Region  [a|b(Bee)]"},
      {.field = {"region", Kind::select, "Region", std::map<std::string, std::string>{}},
       .expected = "--region  (select)  Region  []"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeField(c.field), c.expected);
}

TEST(RemoteListText, ListsRequiredThenOptionalFieldsAndAProviderWithoutFields) {
  const ProviderCatalogue catalogue{
      provider("one", {{"bucket", Kind::text, "Bucket", std::nullopt}}, {{"path", Kind::text, "Path", std::nullopt}}),
      provider("none", {})};
  // Every provider block ends with an empty line, the last one too, and the fields heading stays
  // even when no field follows.
  EXPECT_THAT(providerListing(catalogue),
              ElementsAre("[Display one]", "  provider name  : Cloud Co", "  url scheme      : one://...", "  fields:",
                          "    --bucket  (text)  Bucket  (required)", "    --path  (text)  Path  (optional)", "",
                          "[Display none]", "  provider name  : Cloud Co", "  url scheme      : none://...",
                          "  fields:", ""));
  // An empty catalogue counts as a failure, not as a list with no entries.
  EXPECT_EQ(runRemoteList({}), ExitStatus::failure);
}

TEST(RemoteSetupText, UnknownProviderListsTheIdsAndRepeatsTheTextAsTyped) {
  // The spaces around the name are kept inside the quotes, so the user sees exactly what was
  // typed. The ids follow in catalogue order.
  EXPECT_EQ(unknownProviderMessage(" Nope ", {provider("a", {}), provider("b", {})}),
            "unknown provider ' Nope '. Known providers: a, b (or pass a display name / rclone provider name).");
  EXPECT_EQ(unreadableCatalogueMessage({"/a/RemoteProviders.json", "/b/RemoteProviders.json"}),
            "the provider catalogue could not be read; it was looked for at /a/RemoteProviders.json, "
            "/b/RemoteProviders.json.");
}

TEST(RemoteSetupText, WarnsOnlyForSecretsGivenAsOptions) {
  const auto descriptor = provider("p", {{"bucket", Kind::text, "Bucket", std::nullopt},
                                         {"access_key_id", Kind::secret, "Key", std::nullopt},
                                         {"secret_access_key", Kind::secret, "Secret", std::nullopt}});
  // The descriptor has two secret fields, but a warning depends on the option being given. A
  // bucket alone gives none, and adding one secret gives exactly one.
  RemoteSetupOptions options;
  options.bucket = "b";
  EXPECT_TRUE(commandLineSecretWarnings(options, descriptor).empty());
  options.secretAccessKey = "s3cr3t-value";
  const auto warnings = commandLineSecretWarnings(options, descriptor);
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_THAT(warnings[0], HasSubstr("--secret-access-key is visible to other users of this machine"));
  // The variable name is built from the rclone provider name and the field id, in capitals with
  // underscores: "Cloud Co" and secret_access_key give CLOUD_CO_SECRET_ACCESS_KEY.
  EXPECT_THAT(warnings[0], HasSubstr("CLOUD_CO_SECRET_ACCESS_KEY"));
  EXPECT_THAT(warnings[0], HasSubstr("asked for it"));
  // The warning goes to the terminal or a log, so repeating the value there would expose it a
  // second time.
  EXPECT_THAT(warnings[0], ::testing::Not(HasSubstr("s3cr3t-value")));
}

// The flag and the configuration are set independently, which allows the state where a
// configuration is kept but switched off. The volume has no name of its own and shows as "Work",
// from its path.
Volume volumeWith(bool useRemote, std::optional<RemoteVolumeConfiguration> configuration, bool syncEnabled) {
  Volume volume(*Uuid::parse("12345678-1234-1234-1234-123456789ABC"), VolumeSize{64, SizeUnit::MB}, "/tmp/Work");
  volume.options.useRemoteStorage = useRemote;
  volume.options.remoteStorage = std::move(configuration);
  volume.options.syncEnabled = syncEnabled;
  return volume;
}

TEST(RemoteInfoText, ShowsEachStateOfTheRemoteOptions) {
  const RemoteVolumeConfiguration withPath{"one", "12345678-abc", {{"bucket", "vols"}, {"path", "sub/dir"}}};
  const RemoteVolumeConfiguration noPath{"gone", "12345678-def", {{"bucket", "vols"}}};
  const ProviderCatalogue catalogue{provider("one", {})};

  // Without a configuration the table stops after the third row, and its label column narrows to
  // fit "configured".
  EXPECT_EQ(remoteInfoTable(volumeWith(false, std::nullopt, true), catalogue),
            "FIELD       VALUE\nvolume      Work\nurl         ram://Work\nconfigured  no");
  // The provider row shows the display name from the catalogue, while the location is built from
  // the id, the bucket and the path.
  EXPECT_EQ(remoteInfoTable(volumeWith(true, withPath, true), catalogue),
            "FIELD        VALUE\nvolume       Work\nurl          ram://Work\nconfigured   yes\n"
            "provider     Display one\nlocation     one://vols/sub/dir\nremote-name  12345678-abc\n"
            "bucket       vols\npath         sub/dir\nenabled      yes");
  // The provider "gone" is not in the catalogue, so its id takes the place of the display name.
  // With no path stored, the location ends at the bucket, without a trailing slash.
  const std::string unknownProvider = remoteInfoTable(volumeWith(true, noPath, false), catalogue);
  EXPECT_THAT(unknownProvider, HasSubstr("provider     gone\n"));
  EXPECT_THAT(unknownProvider, HasSubstr("location     gone://vols\n"));
  EXPECT_THAT(unknownProvider, HasSubstr("path         (none)\n"));
  // The last row has three forms: plain yes, yes but ignored because folder sync is off, and no
  // with the configuration retained.
  EXPECT_THAT(unknownProvider, HasSubstr("enabled      yes (ignored: folder sync off)"));
  EXPECT_THAT(remoteInfoTable(volumeWith(false, noPath, true), catalogue), HasSubstr("enabled      no (config retained)"));
}

// Any run of rclone is a fault in these tests: they end before provisioning.
class NoProcesses final : public ProcessRunner {
 public:
  ProcessResult run(const ProcessRequest& request) override {
    // This marks the test as failed but does not stop it, so an empty result is still returned to
    // the caller.
    ADD_FAILURE() << "ran " << request.executable;
    return {};
  }
};

// Feeds the commands through RemoteCommandEnvironment, whose functions read the fixture's members
// each time they are called. A test can therefore change catalogue_ or answer_ after SetUp and the
// next command sees it. The repository is a real one holding a single volume, "Work", without
// remote storage.
class RemoteCommandRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tolvane-remote-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    repository_ = std::make_shared<SQLite3VolumeRepository>(SQLite3VolumeRepository::inDirectory(dir_));
    repository_->save({volumeWith(false, std::nullopt, true)});
    catalogue_ = {provider("one", {{"bucket", Kind::text, "Bucket (optional)", std::nullopt},
                                   {"secret_access_key", Kind::secret, "Secret", std::nullopt}})};
    environment_.catalogue = [this]() -> const ProviderCatalogue& { return catalogue_; };
    environment_.repository = [this] { return frontend::repositoryOver(repository_); };
    // The provisioner is built with NoProcesses, so a command that gets as far as starting rclone
    // fails the test.
    environment_.remoteSetup = [this] {
      return frontend::RemoteSetup(std::make_shared<const RemoteProvisioner>(
          std::make_shared<NoProcesses>(), "/rclone-not-found", dir_ / "rclone.conf", RemoteCredentialStore(nullptr)));
    };
    // No variable is ever found, which leaves options and the prompt as the sources of a secret.
    environment_.environmentValue = [](const std::string&) { return std::nullopt; };
    // Records each question and marks the hidden ones, so tests can check what was asked and how.
    // The answer is answer_, which starts out as no answer at all.
    environment_.prompt = [this](const std::string& text, bool secret) -> std::optional<std::string> {
      prompts_.push_back(text + (secret ? " [secret]" : ""));
      return answer_;
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::shared_ptr<SQLite3VolumeRepository> repository_;
  ProviderCatalogue catalogue_;
  RemoteCommandEnvironment environment_;
  std::vector<std::string> prompts_;
  std::optional<std::string> answer_;
};

TEST_F(RemoteCommandRefusals, SetupEndsBeforeProvisioningAndChangesNothing) {
  RemoteSetupOptions options;
  options.volumeRef.ref = "Work";
  options.provider = "nope";
  EXPECT_EQ(runRemoteSetup(options, environment_), ExitStatus::failure);
  // An unknown provider is refused before the user is asked for anything.
  EXPECT_TRUE(prompts_.empty());

  // An empty option is recorded as given; the prompted secret is then missing.
  options.provider = "  DISPLAY ONE ";
  options.bucket = "";
  // An answer of nothing but spaces counts as missing, just like no answer.
  answer_ = "   ";
  EXPECT_EQ(runRemoteSetup(options, environment_), ExitStatus::failure);
  // The bucket is not asked for, because an empty option is still a given one. The double space
  // comes from the prompt's own "Secret: " followed by the fixture's marker.
  EXPECT_THAT(prompts_, ElementsAre("Secret:  [secret]"));
  // The repository is read again to show that the refused setup stored nothing.
  EXPECT_FALSE(repository_->load().front().options.remoteStorage.has_value());

  options.volumeRef.ref = "Other";
  // A volume that cannot be found ends the command by exception, unlike the refusals above, which
  // return a status.
  EXPECT_THROW((void)runRemoteSetup(options, environment_), CommandExit);
}

// Without a catalogue no provider can be known: setup says the catalogue could not be read and
// where it was looked for, not that the provider is unknown among none.
TEST_F(RemoteCommandRefusals, SetupWithoutACatalogueSaysWhereItWasLookedFor) {
  // The environment returns a reference to this member, so clearing it is enough to make the
  // command see an empty catalogue.
  catalogue_.clear();
  environment_.catalogueFiles = [this] { return std::vector<std::string>{(dir_ / "RemoteProviders.json").string()}; };
  RemoteSetupOptions options;
  options.volumeRef.ref = "Work";
  options.provider = "one";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(runRemoteSetup(options, environment_), ExitStatus::failure);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("the provider catalogue could not be read; it was looked for at " +
                      (dir_ / "RemoteProviders.json").string() + "."),
            std::string::npos)
      << said;
  // The message for an unknown provider would end in an empty list of ids, which would hide the
  // real cause.
  EXPECT_EQ(said.find("Known providers"), std::string::npos) << said;
  EXPECT_TRUE(prompts_.empty());
}

TEST_F(RemoteCommandRefusals, UnsetWithoutRemoteStorageRunsNothing) {
  // Removing what is not there counts as success, so the command can be repeated. Neither command
  // may start rclone, which NoProcesses would report.
  EXPECT_EQ(runRemoteUnset(VolumeRefArgument{"Work"}, environment_), ExitStatus::success);
  EXPECT_EQ(runRemoteInfo(VolumeRefArgument{"ram://Work"}, environment_), ExitStatus::success);
}

}  // namespace
}  // namespace tolvane::cli
