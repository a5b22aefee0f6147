// The volume options editor on the manual executor, with a provisioner the tests complete by hand.
#include "app/state/VolumeOptionsViewModel.h"

#include "app/support/FakeRemoteProvisioning.h"
#include "async/ManualExecutor.h"
#include "core/remote/RemoteStorageError.h"
#include "core/remote/RemoteVolumeConfigurations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Descriptor = RemoteStorageProviderDescriptor;
using OptionFieldKind = Descriptor::FieldKind;
using OptionValues = std::map<std::string, std::string>;

const Uuid kViewVolumeA = *Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B");
const Uuid kViewVolumeB = *Uuid::parse("0B7E1D22-9C3A-4F10-8E21-5D6C7B8A9F00");

// One required text field, one required secret and one optional field. Tests enter the secret
// through remoteSecrets and the other two through remoteFieldValues.
Descriptor viewProvider(std::string id) {
  Descriptor descriptor;
  descriptor.id = id;
  descriptor.displayName = "Provider " + id;
  descriptor.rcloneProviderName = "Other";
  descriptor.requiredFields = {{"bucket", OptionFieldKind::text, "Bucket", std::nullopt},
                               {"access_key_id", OptionFieldKind::secret, "Access key ID", std::nullopt}};
  descriptor.optionalFields = {{"path", OptionFieldKind::text, "Folder in the bucket", std::nullopt}};
  return descriptor;
}

// The use flag follows the presence of a remote. A test that needs remote storage on without a
// remote has to set the flag on the draft itself.
Volume volume(const Uuid& id, std::string path, std::optional<RemoteVolumeConfiguration> remote = std::nullopt) {
  VolumeOptions options;
  options.useRemoteStorage = remote.has_value();
  options.remoteStorage = std::move(remote);
  return Volume(id, VolumeSize{512, SizeUnit::MB}, path, std::nullopt, options);
}

// Made by the same factory that supplies the expected names for validated remotes. Equal inputs
// give an equal configuration and name, and the tests rely on another bucket giving another name.
RemoteVolumeConfiguration viewRemoteOf(const Uuid& id, const std::string& bucket) {
  return RemoteVolumeConfigurations::make(id, "one", {{"bucket", bucket}}, {{"access_key_id", "KEY"}});
}

// Work advances only when a test runs the executor, and a set-up stays open until the test
// completes it on the fake. That lets a test switch volumes, discard or drop the editor between
// the start and the end of a validation.
class VolumeOptionsViewModelTest : public ::testing::Test {
 protected:
  // The model gets the fake that is current at this moment, so a test that wants a fresh one must
  // assign it before calling this. The name lookup reads storedNames when asked, so names may be
  // added later.
  std::shared_ptr<VolumeOptionsViewModel> makeModel(const Volume& shown,
                                                    std::vector<Descriptor> providers = {viewProvider("one"),
                                                                                         viewProvider("two")}) {
    return std::make_shared<VolumeOptionsViewModel>(
        VolumeOptionsViewModel::Dependencies{.executor = &executor,
                                             .provisioning = fake,
                                             .providers = std::move(providers),
                                             .remoteNameInUse =
                                                 [this](const std::string& name) { return storedNames.contains(name); }},
        shown);
  }

  // Enters values and starts a validation of provider "one".
  void enterAndValidate(VolumeOptionsViewModel& model, OptionValues fields, OptionValues secrets = {{"access_key_id", "KEY"}}) {
    // The values must be in place before the validation starts, since it takes them from the model
    // and receives only the provider as an argument.
    model.remoteFieldValues.set(std::move(fields));
    model.remoteSecrets.set(std::move(secrets));
    model.validateRemoteStorage(viewProvider("one"));
    // Runs until the set-up waits at the fake. On return the validation is still open, and the
    // test decides how it ends.
    executor.runUntilIdle();
  }

  // Set-ups a test left running end as cancelled, so their tasks finish before the executor goes.
  void TearDown() override {
    // Dropping a completion ends its set-up; the run below then lets the waiting tasks finish.
    // Only the current fake is visited, so a test that swaps fakes must complete the calls of the
    // earlier ones itself.
    for (auto& call : fake->configureCalls) call.completion.reset();
    executor.runUntilIdle();
  }

  // Declared before the fake and its recorded calls, so it is destroyed after them.
  async::ManualExecutor executor;
  std::shared_ptr<test::FakeRemoteProvisioning> fake = std::make_shared<test::FakeRemoteProvisioning>();
  // Names the model is told are in use by stored volumes; empty unless a test adds one.
  std::set<std::string> storedNames;
};

TEST_F(VolumeOptionsViewModelTest, TheFirstProviderIsChosenAndAnEmptyCatalogueGivesTheEmptyId) {
  auto model = makeModel(volume(kViewVolumeA, "/w/a"));
  EXPECT_EQ(model->selectedProviderId.get(), "one");

  auto empty = makeModel(volume(kViewVolumeA, "/w/a"), {});
  EXPECT_EQ(empty->selectedProviderId.get(), "");
  // An id that no catalogue offers. It makes the following checks meaningful, since both kinds of
  // reset must actively write the empty id back.
  empty->selectedProviderId.set("gone");
  empty->reset(volume(kViewVolumeB, "/w/b"));
  EXPECT_EQ(empty->selectedProviderId.get(), "");
  empty->selectedProviderId.set("gone");
  // Counts as clean because the reset above made an equal volume the committed one.
  empty->resetRemoteFormIfClean(volume(kViewVolumeB, "/w/b"));
  EXPECT_EQ(empty->selectedProviderId.get(), "");
}

TEST_F(VolumeOptionsViewModelTest, TheValidatedPathLosesTheSlashesAtEitherEndAndNothingElse) {
  struct Case {
    std::optional<std::string> typed;
    std::optional<std::string> validated;
  };
  // Inner slashes and spaces stay. "///" shrinks to an empty string but keeps its key, whereas a
  // path never typed must not appear as a key at all.
  const std::vector<Case> cases = {
      {"/photos/2024/", "photos/2024"}, {"///", ""}, {" a b ", " a b "}, {"/in ner/", "in ner"}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    auto model = makeModel(volume(kViewVolumeA, "/w/a"));
    OptionValues fields{{"bucket", "vols"}};
    if (c.typed) fields["path"] = *c.typed;
    enterAndValidate(*model, fields);
    ASSERT_FALSE(fake->configureCalls.empty());
    // The fake is shared by the whole loop and collects the calls, so the last one belongs to this
    // case.
    const auto& call = fake->configureCalls.back();
    OptionValues expected{{"bucket", "vols"}};
    if (c.validated) expected["path"] = *c.validated;
    EXPECT_EQ(call.configuration.fieldValues, expected) << c.typed.value_or("(none)");
    // The name is derived from the trimmed values, so "/photos/2024/" and "photos/2024" lead to
    // the same remote.
    EXPECT_EQ(call.configuration.remoteName,
              RemoteVolumeConfigurations::remoteName(kViewVolumeA, "one", expected, {{"access_key_id", "KEY"}}));
    EXPECT_EQ(call.secrets, (OptionValues{{"access_key_id", "KEY"}}));
    // The entry itself keeps what was typed while the check runs.
    EXPECT_EQ(model->remoteFieldValues.get(), fields);
    // Nobody has completed the set-up yet, so the flag is still up.
    EXPECT_TRUE(model->isConfiguringRemote.get());
  }
}

TEST_F(VolumeOptionsViewModelTest, ASuccessMakesThePendingRemoteAndEmptiesTheEntry) {
  auto model = makeModel(volume(kViewVolumeA, "/w/a"));
  // Planted so that the start of a validation has something to clear: the message must be gone
  // before the result arrives.
  model->remoteStorageErrorMessage.set("old failure");
  enterAndValidate(*model, {{"bucket", "vols"}});
  EXPECT_EQ(model->remoteStorageErrorMessage.get(), std::nullopt);
  fake->succeed(0);
  // Completing the call on the fake is not enough; the model takes the result only when the
  // executor runs.
  executor.runUntilIdle();
  EXPECT_EQ(model->pendingRemoteConfiguration.get(), fake->configureCalls[0].configuration);
  EXPECT_THAT(model->remoteFieldValues.get(), IsEmpty());
  EXPECT_THAT(model->remoteSecrets.get(), IsEmpty());
  EXPECT_FALSE(model->isConfiguringRemote.get());
  EXPECT_FALSE(model->draft.get().options.remoteStorage) << "the draft takes it only on apply";
  // The volume built for applying takes the pending remote, although the draft itself still has
  // none.
  EXPECT_EQ(model->makeDraftForApply().options.remoteStorage, fake->configureCalls[0].configuration);
  EXPECT_THAT(fake->removed, IsEmpty());
}

TEST_F(VolumeOptionsViewModelTest, AFailureShowsTheErrorsUserTextAndKeepsTheEntry) {
  struct Case {
    std::function<void(test::FakeRemoteProvisioning&)> fail;
    std::string text;
  };
  // Three routes to the text: a connection failure becomes general advice without the raw detail,
  // a failed configuration keeps its exit code and output, and a plain exception shows its own
  // message.
  const std::vector<Case> cases = {
      {[](auto& f) { f.fail(0, RemoteStorageError::verificationFailed("r", "dial tcp 127.0.0.1:9: connect: connection refused")); },
       "No connection. Check your network connection and that the endpoint is reachable."},
      {[](auto& f) { f.fail(0, RemoteStorageError::configCreateFailed(1, "bad option")); },
       "Configuring the remote failed (exit 1). bad option"},
      {[](auto& f) { f.fail(0, std::runtime_error("spawn failed")); }, "spawn failed"},
  };
  for (const auto& c : cases) {
    // A new fake per case, so that index 0 in the failure functions means this case's validation.
    fake = std::make_shared<test::FakeRemoteProvisioning>();
    auto model = makeModel(volume(kViewVolumeA, "/w/a"));
    enterAndValidate(*model, {{"bucket", "vols"}});
    c.fail(*fake);
    executor.runUntilIdle();
    EXPECT_EQ(model->remoteStorageErrorMessage.get(), c.text);
    // The entry is kept, so the user can correct one value and try again without typing everything
    // anew.
    EXPECT_EQ(model->remoteFieldValues.get(), (OptionValues{{"bucket", "vols"}}));
    EXPECT_EQ(model->remoteSecrets.get(), (OptionValues{{"access_key_id", "KEY"}}));
    EXPECT_EQ(model->pendingRemoteConfiguration.get(), std::nullopt);
    EXPECT_FALSE(model->isConfiguringRemote.get());
    EXPECT_THAT(fake->removed, IsEmpty()) << "a failed set-up undid itself";
  }
}

TEST_F(VolumeOptionsViewModelTest, RemoteStorageIsUnvalidatedOnlyWithSavingAndRemoteOnAndNoRemoteAtAll) {
  struct Case {
    const char* name;
    bool syncEnabled;
    bool useRemote;
    bool draftRemote;
    bool pending;
    bool unvalidated;
  };
  // The first case meets all the conditions. Each of the others changes a single one of them, and
  // that is enough to turn the answer to false.
  const std::vector<Case> cases = {
      {"remote on, nothing set up", true, true, false, false, true},
      {"saving off", false, true, false, false, false},
      {"remote off", true, false, false, false, false},
      {"a stored remote", true, true, true, false, false},
      {"validated, not applied", true, true, false, true, false},
  };
  for (const auto& c : cases) {
    Volume shown = volume(kViewVolumeA, "/w/a");
    auto model = makeModel(shown);
    Volume edited = shown;
    edited.options.syncEnabled = c.syncEnabled;
    edited.options.useRemoteStorage = c.useRemote;
    if (c.draftRemote) edited.options.remoteStorage = viewRemoteOf(kViewVolumeA, "vols");
    // Only the draft is edited. The committed volume has no remote in these cases, so a stored
    // remote here means one carried by the draft.
    model->draft.set(edited);
    if (c.pending) model->pendingRemoteConfiguration.set(viewRemoteOf(kViewVolumeA, "other"));
    EXPECT_EQ(model->isRemoteStorageUnvalidated(), c.unvalidated) << c.name;
  }
}

TEST_F(VolumeOptionsViewModelTest, RemoteStorageChangesCompareTheEffectiveRemoteWithTheStoredOne) {
  const auto stored = viewRemoteOf(kViewVolumeA, "vols");
  const auto other = viewRemoteOf(kViewVolumeA, "other");
  struct Case {
    const char* name;
    std::optional<RemoteVolumeConfiguration> committed;
    std::optional<RemoteVolumeConfiguration> draft;
    std::optional<RemoteVolumeConfiguration> pending;
    bool otherVolumeDraft;
    bool changed;
  };
  // The effective remote is the pending one if present, otherwise the draft's. In "validated the
  // stored one again" the draft has none but the pending one equals the committed one, so nothing
  // changed. In the last case stored and none differ, yet the draft has another volume's id, so no
  // change is reported.
  const std::vector<Case> cases = {
      {"neither has one", std::nullopt, std::nullopt, std::nullopt, false, false},
      {"unchanged", stored, stored, std::nullopt, false, false},
      {"disconnected", stored, std::nullopt, std::nullopt, false, true},
      {"validated anew", std::nullopt, std::nullopt, stored, false, true},
      {"validated the stored one again", stored, std::nullopt, stored, false, false},
      {"pending replaces the stored one", stored, stored, other, false, true},
      {"draft of another volume", stored, std::nullopt, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    auto model = makeModel(volume(kViewVolumeA, "/w/a", c.committed));
    Volume edited = c.otherVolumeDraft ? volume(kViewVolumeB, "/w/b") : model->committedVolume.get();
    edited.options.remoteStorage = c.draft;
    model->draft.set(edited);
    model->pendingRemoteConfiguration.set(c.pending);
    EXPECT_EQ(model->hasRemoteStorageChanges(), c.changed) << c.name;
  }
}

TEST_F(VolumeOptionsViewModelTest, ReleasingRemovesThePendingRemoteUnlessTheStoredVolumeHasItsName) {
  const auto stored = viewRemoteOf(kViewVolumeA, "vols");
  const auto fresh = viewRemoteOf(kViewVolumeA, "fresh");
  struct Case {
    const char* name;
    std::optional<RemoteVolumeConfiguration> committed;
    bool disconnect;  // else discard
    std::vector<std::string> removed;
  };
  // A pending remote may share its name with the one the committed volume uses. Removing it would
  // then take away the stored volume's remote, so the first two cases expect no removal.
  const std::vector<Case> cases = {
      {"discard, the committed name", stored, false, {}},
      {"disconnect, the committed name", stored, true, {}},
      {"discard, another name", viewRemoteOf(kViewVolumeA, "old"), false, {fresh.remoteName}},
      {"disconnect, no stored remote", std::nullopt, true, {fresh.remoteName}},
  };
  for (const auto& c : cases) {
    fake = std::make_shared<test::FakeRemoteProvisioning>();
    auto model = makeModel(volume(kViewVolumeA, "/w/a", c.committed));
    // In the first two cases the pending remote is the committed one itself; in the others it is
    // "fresh", whose name the committed volume does not have.
    const bool sameName = c.committed && c.committed->remoteName == stored.remoteName;
    model->pendingRemoteConfiguration.set(sameName ? stored : fresh);
    model->remoteFieldValues.set({{"bucket", "x"}});
    model->remoteStorageErrorMessage.set("failed");
    // Discarding and disconnecting keep the chosen provider, unlike resetRemoteFormIfClean, which
    // returns to the first one.
    model->selectedProviderId.set("two");
    if (c.disconnect) {
      model->disconnectRemote();
    } else {
      model->discardChanges();
    }
    // The removal runs as a task, so the list of removed names is complete only after this.
    executor.runUntilIdle();
    EXPECT_EQ(fake->removed, c.removed) << c.name;
    EXPECT_EQ(model->pendingRemoteConfiguration.get(), std::nullopt) << c.name;
    EXPECT_THAT(model->remoteFieldValues.get(), IsEmpty()) << c.name;
    EXPECT_EQ(model->remoteStorageErrorMessage.get(), std::nullopt) << c.name;
    EXPECT_EQ(model->selectedProviderId.get(), "two") << c.name;
    if (c.disconnect) {
      EXPECT_EQ(model->draft.get().options.remoteStorage, std::nullopt) << c.name;
      // Disconnecting takes the remote away but leaves the use flag as it was, and that flag was
      // on exactly when the volume had a remote.
      EXPECT_EQ(model->draft.get().options.useRemoteStorage, c.committed.has_value()) << c.name;
    } else {
      EXPECT_EQ(model->draft.get(), model->committedVolume.get()) << c.name;
    }
  }
}

TEST_F(VolumeOptionsViewModelTest, AFailedRemovalIsIgnored) {
  // The fake still records the attempt, so the test can tell an ignored failure from a removal
  // that was never tried.
  fake->removalFailure = std::make_exception_ptr(std::runtime_error("rclone missing"));
  auto model = makeModel(volume(kViewVolumeA, "/w/a"));
  model->pendingRemoteConfiguration.set(viewRemoteOf(kViewVolumeA, "fresh"));
  model->discardChanges();
  executor.runUntilIdle();
  EXPECT_EQ(fake->removed.size(), 1u);
  EXPECT_EQ(model->pendingRemoteConfiguration.get(), std::nullopt);
}

TEST_F(VolumeOptionsViewModelTest, MergingTheStoredVolume) {
  // Clean: the draft follows the stored volume.
  auto model = makeModel(volume(kViewVolumeA, "/w/a"));
  Volume stored = volume(kViewVolumeA, "/w/moved");
  stored.customName = "Renamed elsewhere";
  stored.mountPathBookmark = "bookmark-2";
  model->mergeStoredVolume(stored);
  // Whole volumes are compared: with no edits open, the name, path and bookmark all come from the
  // store.
  EXPECT_EQ(model->draft.get(), stored);
  EXPECT_EQ(model->committedVolume.get(), stored);

  // Dirty: the edits stay, the mount path and bookmark come from the store, with a notification each.
  model = makeModel(volume(kViewVolumeA, "/w/a"));
  Volume edited = model->draft.get();
  edited.customName = "Typed";
  edited.size = VolumeSize{2, SizeUnit::GB};
  edited.options.fsEventsEnabled = false;
  model->draft.set(edited);
  int notified = 0;
  // Attached after the edit, so only the writes made by the merge are counted.
  auto connection = model->draft.observe([&](const Volume&) { ++notified; });
  model->mergeStoredVolume(stored);
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(model->draft.get().customName, "Typed");
  EXPECT_EQ(model->draft.get().size, (VolumeSize{2, SizeUnit::GB}));
  EXPECT_FALSE(model->draft.get().options.fsEventsEnabled);
  EXPECT_EQ(model->draft.get().mountPath(), "/w/moved");
  EXPECT_EQ(model->draft.get().mountPathBookmark, "bookmark-2");
  // The committed volume takes everything, including the name the draft refused, so the draft's
  // edits are now measured against the new stored state.
  EXPECT_EQ(model->committedVolume.get(), stored);

  // A pending remote the stored volume now carries moves into the draft.
  model = makeModel(volume(kViewVolumeA, "/w/a"));
  const auto remote = viewRemoteOf(kViewVolumeA, "vols");
  model->pendingRemoteConfiguration.set(remote);
  // Stands for the store after applying: the volume carries exactly the remote that is still
  // pending in the editor.
  Volume applied = volume(kViewVolumeA, "/w/a", remote);
  model->mergeStoredVolume(applied);
  EXPECT_EQ(model->pendingRemoteConfiguration.get(), std::nullopt);
  EXPECT_EQ(model->draft.get().options.remoteStorage, remote);
  // Pending, draft and committed agree again, so the editor does not offer the same remote for
  // applying twice.
  EXPECT_FALSE(model->hasRemoteStorageChanges());
}

TEST_F(VolumeOptionsViewModelTest, TheSizeMessageNamesTheUsedBytesAndTheSmallestWholeMebibyteSize) {
  auto model = makeModel(volume(kViewVolumeA, "/w/a"));
  // Total and available bytes: 1,000,000,000 - 400,000,000 leaves the 600 MB of content named in
  // the message.
  model->capacity.set(VolumeCapacity(1'000'000'000, 400'000'000));
  // The 512 MB is the volume's size as set, while the other two figures are byte counts written in
  // decimal units.
  EXPECT_EQ(model->makeSizeErrorMessage(),
            "Mounting is impossible at 512 MB: the volume holds 600 MB of content and must be resized to at least "
            "600.8 MB first.");
  // 600,834,048 bytes = 573 MiB: the smallest whole MiB count that holds 600,000,000 bytes.
  EXPECT_EQ(573LL * 1'048'576, 600'834'048LL);
  // One byte already needs a whole MiB; an exact MiB needs no more.
  model->capacity.set(VolumeCapacity(1'048'577, 1'048'576));
  // One used byte rounds up to 1,048,576 bytes, which the text shows as 1 MB.
  EXPECT_THAT(model->makeSizeErrorMessage(), ::testing::EndsWith("holds 1 byte of content and must be resized to at least 1 MB first."));
  // Used are 3,145,728 - 1,048,576 = 2,097,152 bytes, exactly two MiB. Nothing is rounded up, so
  // both figures read 2.1 MB.
  model->capacity.set(VolumeCapacity(3 * 1'048'576, 1'048'576));
  EXPECT_THAT(model->makeSizeErrorMessage(), ::testing::EndsWith("holds 2.1 MB of content and must be resized to at least 2.1 MB first."));
}

TEST_F(VolumeOptionsViewModelTest, ASwitchOfVolumeWhileValidatingLeavesTheNewEditorAloneAndReleasesTheRemote) {
  auto model = makeModel(volume(kViewVolumeA, "/w/a"));
  enterAndValidate(*model, {{"bucket", "vols-of-a"}, {"path", "/a/"}});
  // A copy, so that the name is still at hand after the second validation has added its own call.
  const auto madeForA = fake->configureCalls[0].configuration;

  // The fake's call is still open, yet the flag must drop at once: the new editor is not
  // validating anything.
  model->reset(volume(kViewVolumeB, "/w/b"));
  EXPECT_FALSE(model->isConfiguringRemote.get()) << "the running check is A's, not B's";
  model->remoteFieldValues.set({{"bucket", "typed for b"}});

  // A's result arrives while B is shown. It must not become B's pending remote or clear what was
  // typed for B, and since nobody will use the remote, it is removed.
  fake->succeed(0);
  executor.runUntilIdle();
  EXPECT_EQ(model->pendingRemoteConfiguration.get(), std::nullopt);
  EXPECT_EQ(model->remoteFieldValues.get(), (OptionValues{{"bucket", "typed for b"}}));
  EXPECT_FALSE(model->isConfiguringRemote.get());
  EXPECT_EQ(model->makeDraftForApply().options.remoteStorage, std::nullopt) << "B would save to A's bucket";
  EXPECT_THAT(fake->removed, ElementsAre(madeForA.remoteName));

  // A stale failure writes nothing and removes nothing (the provisioner undid its own work).
  enterAndValidate(*model, {{"bucket", "b"}});
  model->reset(volume(kViewVolumeA, "/w/a"));
  // Index 1 is the validation started for B, which the reset back to A has outrun.
  fake->fail(1, RemoteStorageError::verificationFailed("r", "connection refused"));
  executor.runUntilIdle();
  EXPECT_EQ(model->remoteStorageErrorMessage.get(), std::nullopt);
  // Still only the first remote: the failure added no removal.
  EXPECT_THAT(fake->removed, ElementsAre(madeForA.remoteName));
}

TEST_F(VolumeOptionsViewModelTest, AnOutrunValidationKeepsARemoteAStoredVolumeUses) {
  // Disconnect on A, enter A's stored values again, validate, switch to B: the name is A's stored
  // remote, which must survive.
  const auto stored = viewRemoteOf(kViewVolumeA, "vols");
  // Makes the name lookup answer yes. After the switch to B the committed volume no longer has
  // this name, so the lookup is what protects the remote.
  storedNames.insert(stored.remoteName);
  auto model = makeModel(volume(kViewVolumeA, "/w/a", stored));
  model->disconnectRemote();
  enterAndValidate(*model, {{"bucket", "vols"}});
  // The same volume, provider and values give the same configuration, so the new validation has
  // set up the very remote that A's stored volume uses.
  EXPECT_EQ(fake->configureCalls[0].configuration, stored);
  model->reset(volume(kViewVolumeB, "/w/b"));
  fake->succeed(0);
  executor.runUntilIdle();
  EXPECT_THAT(fake->removed, IsEmpty());
}

TEST_F(VolumeOptionsViewModelTest, DiscardAndDisconnectAlsoOutrunARunningValidation) {
  // Both actions leave the volume shown, so an outrun validation cannot be recognised by a changed
  // volume id alone.
  for (const bool disconnect : {false, true}) {
    fake = std::make_shared<test::FakeRemoteProvisioning>();
    auto model = makeModel(volume(kViewVolumeA, "/w/a"));
    enterAndValidate(*model, {{"bucket", "vols"}});
    if (disconnect) {
      model->disconnectRemote();
    } else {
      model->discardChanges();
    }
    // Down before the set-up ends: the result is no longer awaited by the editor.
    EXPECT_FALSE(model->isConfiguringRemote.get());
    fake->succeed(0);
    executor.runUntilIdle();
    EXPECT_EQ(model->pendingRemoteConfiguration.get(), std::nullopt) << disconnect;
    // Neither the committed volume nor storedNames has this name, so the late remote is removed.
    EXPECT_THAT(fake->removed, ElementsAre(fake->configureCalls[0].configuration.remoteName)) << disconnect;
  }
}

TEST_F(VolumeOptionsViewModelTest, ARemoteMadeAfterTheEditorWentAwayIsRemoved) {
  auto model = makeModel(volume(kViewVolumeA, "/w/a"));
  enterAndValidate(*model, {{"bucket", "vols"}});
  // Lets go of the editor while its set-up is open. The clean-up after the late success must
  // therefore work without it.
  model.reset();
  fake->succeed(0);
  executor.runUntilIdle();
  EXPECT_THAT(fake->removed, ElementsAre(fake->configureCalls[0].configuration.remoteName));
}

TEST_F(VolumeOptionsViewModelTest, EqualWritesNotifyNobodyButTheDraftsRemoteAlwaysNotifies) {
  auto model = makeModel(volume(kViewVolumeA, "/w/a"));
  // Set before the observers are attached, so that the equal write further down has a value to be
  // equal to.
  model->remoteFieldValues.set({{"bucket", "b"}});
  // One counter serves all five properties, so a single zero proves that none of them spoke.
  int heard = 0;
  // The connections are kept until the test ends, so the observers are still attached for the last
  // step.
  std::vector<async::Connection> connections;
  connections.push_back(model->capacity.observe([&](const VolumeCapacity&) { ++heard; }));
  connections.push_back(model->selectedProviderId.observe([&](const std::string&) { ++heard; }));
  connections.push_back(model->remoteFieldValues.observe([&](const OptionValues&) { ++heard; }));
  connections.push_back(model->remoteSecrets.observe([&](const OptionValues&) { ++heard; }));
  connections.push_back(model->draft.observe([&](const Volume&) { ++heard; }));
  // A new editor starts with zero capacity, so this too is an equal write.
  model->capacity.set(VolumeCapacity(0, 0));
  model->selectedProviderId.set("one");
  model->remoteFieldValues.set({{"bucket", "b"}});
  model->remoteSecrets.set({});
  model->draft.set(model->draft.get());
  EXPECT_EQ(heard, 0);
  // The draft already has no remote, so the value does not change, but this path notifies without
  // comparing. Code that observes the draft must accept a call with an equal volume.
  model->setDraftRemoteStorage(std::nullopt);
  EXPECT_EQ(heard, 1);
}

TEST_F(VolumeOptionsViewModelTest, ResettingTheFormOnlyWhenTheDraftIsCleanAndNothingIsPending) {
  auto model = makeModel(volume(kViewVolumeA, "/w/a"));
  model->selectedProviderId.set("two");
  model->remoteFieldValues.set({{"bucket", "b"}});
  Volume dirty = model->draft.get();
  dirty.customName = "Edited";
  // The model's own draft is untouched here. The volume passed in is what gets compared with the
  // committed one, and its edited name keeps the form.
  model->resetRemoteFormIfClean(dirty);
  EXPECT_EQ(model->selectedProviderId.get(), "two");
  model->pendingRemoteConfiguration.set(viewRemoteOf(kViewVolumeA, "p"));
  // Clean this time, but the pending remote still blocks the reset.
  model->resetRemoteFormIfClean(model->committedVolume.get());
  EXPECT_EQ(model->selectedProviderId.get(), "two");
  model->pendingRemoteConfiguration.set(std::nullopt);
  // Both conditions hold at last: the provider returns to the first one and the typed values are
  // dropped.
  model->resetRemoteFormIfClean(model->committedVolume.get());
  EXPECT_EQ(model->selectedProviderId.get(), "one");
  EXPECT_THAT(model->remoteFieldValues.get(), IsEmpty());
}

}  // namespace
}  // namespace tolvane::app
