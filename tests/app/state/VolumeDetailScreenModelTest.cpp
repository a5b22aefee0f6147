// The detail screen's inputs, refusals and apply flow on virtual time, with unmounts and mounts the
// tests complete by hand and a main window that stores (or refuses) what it is handed.
#include "app/state/VolumeDetailScreenModel.h"

#include "app/state/VolumeCapacitySectionModel.h"
#include "app/state/VolumeOptionsViewModel.h"
#include "app/support/FakeRemoteProvisioning.h"
#include "async/ManualExecutor.h"
#include "async/OneShot.h"
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/LatestContentState.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/remote/RemoteVolumeConfigurations.h"
#include "usecases/VolumeRuntimeStore.h"
#include "support/SavedEnvironment.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using AlertKind = DetailAlertKind;
using ScreenOutcome = UnmountVolumeOutcome;

// Byte unit for the expected capacities. Sizes count in powers of two here: the tests expect a 1
// GB volume to hold 1024 of these, and a 512 MB volume 512.
constexpr std::int64_t kScreenMiB = 1'048'576;
const Uuid kA = *Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B");
const Uuid kB = *Uuid::parse("0B7E1D22-9C3A-4F10-8E21-5D6C7B8A9F00");

// The defaults carry weight: most tests start from 1 GB with sync on, so 300 MiB of content fits
// the stored size but not a draft of 100 MB. No name is passed, and the alert texts then show the
// last component of the path.
Volume makeVolume(const Uuid& id, std::string path, VolumeSize size = {1, SizeUnit::GB}, bool sync = true) {
  VolumeOptions options;
  options.syncEnabled = sync;
  return Volume(id, size, path, std::nullopt, options);
}

// The remote name comes out of make(), so tests compare against the remoteName of the
// configuration they built and do not spell it out.
RemoteVolumeConfiguration remoteOf(const Uuid& id, const std::string& bucket) {
  return RemoteVolumeConfigurations::make(id, "one", {{"bucket", bucket}}, {{"access_key_id", "KEY"}});
}

// A usedBytes of zero also leaves the used bytes marked as not computed. A test that needs the
// size check to see content must therefore pass a positive number.
VolumeRuntime runtimeIn(MountState state, std::int64_t usedBytes = 0) {
  VolumeRuntime runtime;
  runtime.mountState = state;
  runtime.capacityUsedBytes = usedBytes;
  runtime.isCapacityUsedBytesComputed = usedBytes > 0;
  return runtime;
}

// Unmounts and mounts that wait for the test; each records the volume it was asked for.
struct HandCompletedUseCases {
  struct Unmount {
    Volume volume;
    std::optional<async::OneShot<ScreenOutcome>> completion;
  };
  struct Mount {
    Volume volume;
    std::optional<async::OneShot<bool>> completion;
  };

  // The call is recorded before the coroutine waits, and its completion stays empty until the
  // awaited start function has run. Tests therefore run the executor until idle first, and only
  // then resume the completion. Until they do, the apply that called this stays suspended, which
  // lets a test look at the state between two steps.
  async::Task<ScreenOutcome> unmount(Volume volume) {
    unmounts.push_back({std::move(volume), std::nullopt});
    const std::size_t index = unmounts.size() - 1;
    // The lambda keeps an index and not a reference, because a second unmount can be recorded
    // while the first still waits, and push_back may then move the elements. Assigning an empty
    // HandCompletedUseCases between cases keeps the captured this valid, but makes indices start
    // at zero again.
    auto start = [this, index](async::OneShot<ScreenOutcome> completion) { unmounts[index].completion = completion; };
    co_return co_await async::awaitOneShot<ScreenOutcome>(std::move(start));
  }
  async::Task<bool> mount(Volume volume) {
    mounts.push_back({std::move(volume), std::nullopt});
    const std::size_t index = mounts.size() - 1;
    // Same scheme as for unmounts: the index stays right when the vector grows, while a reference
    // into it might not.
    auto start = [this, index](async::OneShot<bool> completion) { mounts[index].completion = completion; };
    co_return co_await async::awaitOneShot<bool>(std::move(start));
  }

  std::vector<Unmount> unmounts;
  std::vector<Mount> mounts;
};

class VolumeDetailScreenModelTest : public ::testing::Test {
 protected:
  // Shows `volume` with the live state `runtime`; the main window stores what it is handed unless
  // `refuseStore` is set.
  void show(const Volume& volume, const VolumeRuntime& runtime) {
    // The live state goes in twice: into the store, which the apply asks through runtimeOf, and
    // into the model's constructor as its first value. Both must agree at the start. Calling show
    // again builds a new editor and model but leaves mountPoints, updates and useCases as they
    // were, so looping tests reset what they count.
    runtimes.set(volume.id(), runtime);
    editor = std::make_shared<VolumeOptionsViewModel>(
        VolumeOptionsViewModel::Dependencies{.executor = &executor,
                                             .provisioning = provisioning,
                                             .providers = {},
                                             .remoteNameInUse = [](const std::string&) { return false; }},
        volume);
    VolumeApplyServices services;
    services.executor = &executor;
    services.unmount = [this](Volume v) { return useCases.unmount(std::move(v)); };
    services.mount = [this](Volume v) { return useCases.mount(std::move(v)); };
    services.provisioning = provisioning;
    // Runtime state and mount points are looked up at the time of the call and come from two
    // separate places. That lets a test make them contradict each other, for example a runtime
    // that says unmounted while the path is still a mount point.
    services.runtimeOf = [this](const Uuid& id) { return runtimes.runtime(id); };
    services.isMountPoint = [this](const std::string& path) { return mountPoints.contains(path); };
    // One volume is stored at a time, so any other id gets nothing. Calling setStoredVolume on the
    // model does not change this answer; `stored` changes when an update is accepted or a test
    // writes to it.
    services.storedVolumeOf = [this](const Uuid& id) -> std::optional<Volume> {
      if (stored && stored->id() == id) return stored;
      return std::nullopt;
    };
    stored = volume;
    model = std::make_shared<VolumeDetailScreenModel>(editor, services, volume, runtime);
    // The attempt is recorded before the refusal is decided, so `updates` counts what was handed
    // over, not what was stored. A test of a refused store still expects one entry.
    model->setOnUpdate([this](const Volume& applied) {
      updates.push_back(applied);
      if (refuseStore) return false;
      // The main window copies the edited fields onto the stored volume, whose dates stay the
      // use cases' record, and hands the result to the screen that shows it.
      Volume next = applied;
      if (stored && stored->id() == applied.id()) {
        next.mountedAt = stored->mountedAt;
        next.unmountedAt = stored->unmountedAt;
      }
      stored = next;
      // An apply can finish after the screen has moved to another volume. Without the id check,
      // storing the first volume would switch the screen back to it. The call also re-enters the
      // model while it is still inside its own update callback.
      if (model && model->storedVolume().id() == applied.id()) model->setStoredVolume(next);
      return true;
    });
    // Started last, once the callback is in place. By the time show returns, the first display has
    // already written the editor's capacity, which a test reads without running the executor.
    model->start();
  }

  // Works on a copy and sets it once, so a change of several fields reaches the observers as one
  // new draft and not as a row of half-edited ones.
  void edit(const std::function<void(Volume&)>& change) {
    Volume draft = editor->draft.get();
    change(draft);
    editor->draft.set(draft);
  }

  // The live state as the use cases would leave it, told to the screen as the main window does.
  void setLive(const Uuid& id, const VolumeRuntime& runtime, const std::string& path, bool mountPoint) {
    // The store and the mount points are updated before the screen is told, so a handler that
    // looks either of them up finds the new state. Needs a live model; the test that drops its
    // model writes to both places directly.
    runtimes.set(id, runtime);
    if (mountPoint) {
      mountPoints.insert(path);
    } else {
      mountPoints.erase(path);
    }
    // setRuntime carries no id, so the state of a volume in the background must be held back here,
    // or the screen would take it for the state of the volume it shows.
    if (model->storedVolume().id() == id) model->setRuntime(runtime);
  }

  // Reduces the alert to its kind, with nullopt for no alert, so one comparison covers both
  // whether an alert is up and which one it is.
  [[nodiscard]] std::optional<AlertKind> alertKind() const {
    return model->alert.get() ? std::optional<AlertKind>(model->alert.get()->kind) : std::nullopt;
  }

  // Declared first and so destroyed last: the editor and the services hold a plain pointer to it,
  // and both are gone before it is.
  async::ManualExecutor executor;
  std::shared_ptr<test::FakeRemoteProvisioning> provisioning = std::make_shared<test::FakeRemoteProvisioning>();
  VolumeRuntimeStore runtimes;
  std::set<std::string> mountPoints;
  HandCompletedUseCases useCases;
  std::shared_ptr<VolumeOptionsViewModel> editor;
  std::shared_ptr<VolumeDetailScreenModel> model;
  // Every volume handed to the update callback, in order, including those the callback refused.
  std::vector<Volume> updates;
  std::optional<Volume> stored;
  bool refuseStore = false;
};

// Where a draft breaks two rules, the expected alert shows which one is checked first: the name,
// then the remote, then the minimum size. The question about remounting comes after these. Each
// case gets a new editor and model through show.
TEST_F(VolumeDetailScreenModelTest, RefusalsComeInTheirOrder) {
  struct Case {
    const char* name;
    VolumeRuntime runtime;
    std::vector<std::string> otherNames;
    std::function<void(Volume&)> change;
    std::optional<AlertKind> expected;
    // Kept apart from `expected` because no alert does not mean applied: a locked screen gives
    // neither an alert nor an update.
    bool appliesAtOnce;
    bool locked = false;
  };
  // 100 MB lies below the 300 MiB of content in the cases that use it. Mounted or not, the volume
  // must get the same refusal, so the two cases share this change.
  const auto shrinkTo100MB = [](Volume& v) { v.size = {100, SizeUnit::MB}; };
  const std::vector<Case> cases = {
      {"a name clash in another letter case masks the size below the content",
       runtimeIn(MountState::mounted(), 300 * kScreenMiB),
       {"Scratch"},
       [](Volume& v) {
         v.customName = "SCRATCH";
         v.size = {100, SizeUnit::MB};
       },
       AlertKind::duplicateName,
       false},
      {"an unvalidated remote comes before the size",
       runtimeIn(MountState::mounted(), 300 * kScreenMiB),
       {},
       [](Volume& v) {
         // Remote storage is switched on without a pending or stored configuration, which is what
         // makes the remote count as unvalidated. The size is too small as well, and must not be
         // the reason given.
         v.options.useRemoteStorage = true;
         v.size = {100, SizeUnit::MB};
       },
       AlertKind::remoteUnvalidated,
       false},
      {"below the content even when mounted: no resize question",
       runtimeIn(MountState::mounted(), 300 * kScreenMiB),
       {},
       shrinkTo100MB,
       AlertKind::minimumSize,
       false},
      {"below the content of an unmounted volume",
       runtimeIn(MountState::unmounted(), 300 * kScreenMiB),
       {},
       shrinkTo100MB,
       AlertKind::minimumSize,
       false},
      {"1 GB to 1024 MB on a mounted volume asks",
       runtimeIn(MountState::mounted()),
       {},
       [](Volume& v) {
         // 1024 MB and 1 GB are the same number of bytes, yet the question is expected. A size
         // counts as changed when its value and unit differ, not when its bytes do.
         v.size = {1024, SizeUnit::MB};
       },
       AlertKind::remount,
       false},
      {"while saving the screen is locked: nothing is applied until it is done",
       runtimeIn(MountState::syncing(40)),
       {},
       [](Volume& v) {
         v.size = {2, SizeUnit::GB};
       },
       std::nullopt,
       false,
       true},
      {"an unmounted volume is resized without asking",
       runtimeIn(MountState::unmounted()),
       {},
       [](Volume& v) {
         v.size = {2, SizeUnit::GB};
       },
       std::nullopt,
       true},
      {"a rename that clashes with nobody applies",
       runtimeIn(MountState::mounted()),
       {"Other"},
       [](Volume& v) { v.customName = "Fresh"; },
       std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updates.clear();
    // Clears the calls recorded by the previous case, so the checks for no unmounts and no mounts
    // speak about this case alone.
    useCases = {};
    show(makeVolume(kA, "/tmp/scratch"), c.runtime);
    model->setExistingNames(c.otherNames);
    edit(c.change);
    const Volume draftBefore = editor->draft.get();
    EXPECT_EQ(model->isLocked(), c.locked);
    model->requestApply();
    executor.runUntilIdle();
    if (c.locked) {
      EXPECT_EQ(alertKind(), std::nullopt);
      EXPECT_THAT(updates, IsEmpty());
      continue;
    }
    EXPECT_EQ(alertKind(), c.expected);
    // The hand-over happens in the apply's task, so the executor has to run before this count
    // means anything. An alert of either sort, refusal or question, must leave it at zero.
    EXPECT_EQ(updates.size(), c.appliesAtOnce ? 1u : 0u);
    EXPECT_THAT(useCases.unmounts, IsEmpty());
    EXPECT_THAT(useCases.mounts, IsEmpty());
    if (c.expected) {
      EXPECT_EQ(editor->draft.get(), draftBefore) << "a refusal changes nothing";
      EXPECT_FALSE(model->isApplied.get());
      model->answerAlert(false);
    }
    // Goes past the 1.5 s for which an applied screen stays locked, so the task of this case has
    // ended before the next show replaces the model.
    executor.advance(2s);
  }
}

TEST_F(VolumeDetailScreenModelTest, AlertTextsNameTheVolumeTheSizeAndWhatHappensToTheData) {
  show(makeVolume(kA, "/tmp/Build Cache"), runtimeIn(MountState::mounted(), 300 * kScreenMiB));
  edit([](Volume& v) { v.size = {8, SizeUnit::GB}; });
  model->requestApply();
  ASSERT_TRUE(model->alert.get());
  EXPECT_EQ(model->alert.get()->title, "Resize \"Build Cache\" to 8 GB?");
  EXPECT_EQ(model->alert.get()->message,
            "The volume will be unmounted and remounted with its new size.\nYour data will be automatically "
            "synchronized.");
  EXPECT_EQ(model->alert.get()->confirmLabel, "Resize");
  EXPECT_EQ(model->alert.get()->cancelLabel, "Cancel");
  model->answerAlert(false);

  // The same resize with sync switched off: nothing saves the content across the remount, and the
  // message has to say so.
  show(makeVolume(kA, "/tmp/Build Cache", {1, SizeUnit::GB}, false), runtimeIn(MountState::mounted()));
  edit([](Volume& v) { v.size = {8, SizeUnit::GB}; });
  model->requestApply();
  ASSERT_TRUE(model->alert.get());
  EXPECT_THAT(model->alert.get()->message, ::testing::EndsWith("\nAll your data will be lost."));
  model->answerAlert(false);

  edit([](Volume& v) { v.size = {100, SizeUnit::MB}; });
  // The content arrives after the screen is shown. Before this call no usage was known and 8 GB
  // led to the resize question; now 300 MiB are in use and the draft of 100 MB is refused
  // outright.
  setLive(kA, runtimeIn(MountState::mounted(), 300 * kScreenMiB), "/tmp/Build Cache", true);
  model->requestApply();
  ASSERT_TRUE(model->alert.get());
  EXPECT_EQ(model->alert.get()->title, "Volume size too small");
  // Compared with the editor's own text, so the alert and the editor cannot come to word the same
  // limit differently. The empty confirm label leaves an alert that can only be acknowledged.
  EXPECT_EQ(model->alert.get()->message, editor->makeSizeErrorMessage());
  EXPECT_EQ(model->alert.get()->cancelLabel, "OK");
  EXPECT_EQ(model->alert.get()->confirmLabel, "");
}

// The apply of a validated remote follows the tool's rule: a bucket path that holds objects this
// volume did not save is replaced only after a yes, naming what is there; an older save of the
// volume's own (its record at the path, a later save elsewhere) is replaced without a question.
TEST_F(VolumeDetailScreenModelTest, AValidatedRemoteOverObjectsOfOthersIsAppliedOnlyAfterAYes) {
  // The environment variable is set before the first show, so whatever reads it during the test
  // finds the temporary directory. The directory is declared before the saved environment and
  // therefore outlives it.
  test::TempDir data("tolvane-detail-data");
  test::SavedEnvironment saved{"TOLVANE_APP_SUPPORT_DIR"};
  ::setenv("TOLVANE_APP_SUPPORT_DIR", data.path().c_str(), 1);
  // Takes the editor through a whole validation. The content must be in the fake before it is
  // asked for. The first run gets as far as the configure call, succeed answers it, and the second
  // run delivers the result. The fake is shared by all the shows of this test, so its calls add up
  // and the newest one is answered. A failed ASSERT leaves just this lambda, not the test.
  const auto validate = [this](frontend::BucketContent content) {
    provisioning->content = std::move(content);
    edit([](Volume& v) { v.options.useRemoteStorage = true; });
    editor->remoteFieldValues.set({{"bucket", "vols"}});
    RemoteStorageProviderDescriptor descriptor;
    descriptor.id = "one";
    editor->validateRemoteStorage(descriptor);
    executor.runUntilIdle();
    provisioning->succeed(provisioning->configureCalls.size() - 1);
    executor.runUntilIdle();
    ASSERT_TRUE(editor->pendingRemoteConfiguration.get());
  };

  show(makeVolume(kA, "/tmp/Work Files"), runtimeIn(MountState::unmounted()));
  // 51 objects but three names: the message must give the full count and end the list with an
  // ellipsis. No save is recorded at the path, so nothing ties the objects to this volume.
  validate({"", 51, {"a.txt", "b/c.txt", "d.txt"}, std::nullopt});
  model->requestApply();
  EXPECT_EQ(model->alert.get(),
            (DetailAlert{AlertKind::replaceRemoteContent, "Replace what the bucket path holds?",
                         "The bucket path \u201cvols\u201d holds 51 objects (a.txt, b/c.txt, d.txt, \u2026) that "
                         "\u201cWork Files\u201d did not save. Its next save replaces them with the volume\u2019s "
                         "content.",
                         "Replace", "Cancel"}));
  model->answerAlert(false);
  // Time moves on before the check, so an apply that was merely delayed would show up too.
  executor.advance(2s);
  EXPECT_THAT(updates, IsEmpty());
  EXPECT_TRUE(editor->pendingRemoteConfiguration.get()) << "declining keeps the validated remote waiting";

  model->requestApply();
  ASSERT_EQ(alertKind(), AlertKind::replaceRemoteContent);
  model->answerAlert(true);
  executor.advance(2s);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_TRUE(updates[0].options.remoteStorage);

  // The volume's own older save there: applied at once. Its record names it, and its last save
  // (recorded in its container) went elsewhere later.
  updates.clear();
  show(makeVolume(kA, "/tmp/Work Files"), runtimeIn(MountState::unmounted()));
  const Volume& volume = *stored;
  // The save at the path is stamped 1'700'000'000 s and the record in the container 3600 s later.
  // The two times differ, so the path holds an earlier save than the volume's latest one.
  const Seconds savedThere{std::chrono::seconds{1'700'000'000}};
  std::filesystem::create_directories(SyncContainerLayout::containerDir(volume));
  JSONFileStore<LatestContentState>{}.write(
      LatestContentState(1, volume, savedThere + 1h, LatestContentState::Source::unmountSave, std::nullopt,
                         std::nullopt),
      SyncContainerLayout::latestContentStateURL(volume));
  validate({"", 51, {"a.txt"}, frontend::BucketContent::Save{volume.id(), savedThere}});
  model->requestApply();
  EXPECT_EQ(alertKind(), std::nullopt);
  executor.advance(2s);
  EXPECT_EQ(updates.size(), 1u);

  // Another volume's save is the same as anybody's objects.
  updates.clear();
  show(makeVolume(kA, "/tmp/Work Files"), runtimeIn(MountState::unmounted()));
  // The save carries the same time as before, and the first volume's record still lies in its
  // container. What matters here is the id of the saver, which is not the volume on the screen.
  validate({"", 2, {"a.txt", "b.txt"}, frontend::BucketContent::Save{kB, savedThere}});
  model->requestApply();
  EXPECT_EQ(alertKind(), AlertKind::replaceRemoteContent);
  model->answerAlert(false);

  // An empty path asks nothing.
  updates.clear();
  show(makeVolume(kA, "/tmp/Work Files"), runtimeIn(MountState::unmounted()));
  validate({"", 0, {}, std::nullopt});
  model->requestApply();
  EXPECT_EQ(alertKind(), std::nullopt);
  executor.advance(2s);
  EXPECT_EQ(updates.size(), 1u);
}

// After a yes to the replacement, a resize of the mounted volume is still asked about.
TEST_F(VolumeDetailScreenModelTest, AfterTheReplacementTheResizeIsStillAsked) {
  // The draft needs two separate answers: the bucket path holds a foreign object, and the volume
  // is mounted while its size changes. Agreeing to the first must not count as agreeing to the
  // second.
  show(makeVolume(kA, "/tmp/scratch"), runtimeIn(MountState::mounted()));
  provisioning->content = {"", 1, {"theirs.txt"}, std::nullopt};
  edit([](Volume& v) {
    v.options.useRemoteStorage = true;
    v.size = {2, SizeUnit::GB};
  });
  editor->remoteFieldValues.set({{"bucket", "vols"}});
  RemoteStorageProviderDescriptor descriptor;
  descriptor.id = "one";
  editor->validateRemoteStorage(descriptor);
  executor.runUntilIdle();
  // Index 0 is enough here, as this test configures a remote once.
  provisioning->succeed(0);
  executor.runUntilIdle();
  model->requestApply();
  ASSERT_EQ(alertKind(), AlertKind::replaceRemoteContent);
  // One object with its one name: the singular is used and no ellipsis follows, unlike the text
  // for 51 objects.
  EXPECT_THAT(model->alert.get()->message, ::testing::HasSubstr("holds 1 object (theirs.txt)"));
  model->answerAlert(true);
  // The second question is up as soon as the first is answered, without running the executor.
  EXPECT_EQ(alertKind(), AlertKind::remount);
  model->answerAlert(false);
  EXPECT_THAT(updates, IsEmpty());
}

TEST_F(VolumeDetailScreenModelTest, CancellingTheResizeKeepsTheOtherEdits) {
  show(makeVolume(kA, "/tmp/scratch"), runtimeIn(MountState::mounted()));
  edit([](Volume& v) {
    v.size = {2, SizeUnit::GB};
    v.customName = "Renamed";
  });
  model->requestApply();
  model->answerAlert(false);
  // Declining puts the size back to the stored 1 GB and touches nothing else. The new name still
  // differs from the stored volume, so the screen stays dirty and can be applied.
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{1, SizeUnit::GB}));
  EXPECT_EQ(editor->draft.get().customName, "Renamed");
  EXPECT_TRUE(model->isDirty.get());
  EXPECT_TRUE(model->screen.get().footerEnabled);
  EXPECT_THAT(updates, IsEmpty());
}

TEST_F(VolumeDetailScreenModelTest, AResizeUnmountsStoresRemovesTheOldRemoteMountsPausesAndUnlocks) {
  Volume withRemote = makeVolume(kA, "/tmp/scratch");
  withRemote.options.useRemoteStorage = true;
  withRemote.options.remoteStorage = remoteOf(kA, "old-bucket");
  show(withRemote, runtimeIn(MountState::mounted()));
  // show does not fill the mount points, so tests with a mounted volume add the path themselves.
  // It has to be there for the unmount to make a difference that the apply can see.
  mountPoints.insert("/tmp/scratch");
  edit([](Volume& v) {
    v.size = {2, SizeUnit::GB};
    v.options.useRemoteStorage = false;
    v.options.remoteStorage.reset();
  });
  model->requestApply();
  ASSERT_EQ(alertKind(), AlertKind::remount);
  model->answerAlert(true);

  // Locked from the moment it is accepted.
  EXPECT_TRUE(model->isApplied.get());
  // Checked before the executor runs: the lock is set inside answerAlert, so no second request can
  // slip in before the task starts.
  EXPECT_EQ(model->screen.get(), (DetailScreenState{true, false, "Applied ✓"}));
  executor.runUntilIdle();
  ASSERT_EQ(useCases.unmounts.size(), 1u);
  // The unmount must get the volume as it is mounted, with its old size and old remote, and not
  // the edited draft.
  EXPECT_EQ(useCases.unmounts[0].volume, withRemote) << "the stored volume is unmounted";
  EXPECT_THAT(updates, IsEmpty()) << "nothing is stored before the unmount ends";

  // The live state has to change before the completion is resumed, because the apply checks it
  // once the unmount returns. Were the volume still reported as mounted, the old size would be
  // stored and no mount would follow.
  setLive(kA, runtimeIn(MountState::unmounted()), "/tmp/scratch", false);
  (void)useCases.unmounts[0].completion->resume(ScreenOutcome{ScreenOutcome::Case::saved, std::nullopt});
  executor.runUntilIdle();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].size, (VolumeSize{2, SizeUnit::GB}));
  EXPECT_FALSE(updates[0].options.remoteStorage);
  // The draft dropped its remote, so the old one is removed, but not before the main window has
  // accepted the volume that no longer uses it.
  EXPECT_THAT(provisioning->removed, ElementsAre(withRemote.options.remoteStorage->remoteName));
  ASSERT_EQ(useCases.mounts.size(), 1u);
  EXPECT_EQ(useCases.mounts[0].volume, updates[0]);
  EXPECT_TRUE(model->isApplied.get());

  (void)useCases.mounts[0].completion->resume(false);  // its flag is not examined
  executor.runUntilIdle();
  // The executor ran until idle first, so the wait has begun. 1499 ms plus 1 ms then lands exactly
  // on the 1500 ms limit and tests both sides of it.
  executor.advance(1499ms);
  EXPECT_TRUE(model->isApplied.get()) << "\"Applied ✓\" stays for 1.5 s after the last step";
  executor.advance(1ms);
  EXPECT_FALSE(model->isApplied.get());
  EXPECT_FALSE(model->isDirty.get());
  EXPECT_EQ(model->screen.get(), (DetailScreenState{false, false, "Apply"}));
}

TEST_F(VolumeDetailScreenModelTest, APendingRemoteIsAppliedAndTheMirrorStopsAfterOneExchange) {
  show(makeVolume(kA, "/tmp/scratch"), runtimeIn(MountState::unmounted()));
  // Counts how often observers of the model's side are told. The editor and the model copy this
  // value to each other, so an exchange that did not stop on equal values would show here as extra
  // writes.
  int bindingWrites = 0;
  auto counting = model->pendingRemoteConfiguration.observe([&](const auto&) { ++bindingWrites; });
  const RemoteVolumeConfiguration fresh = remoteOf(kA, "fresh");
  editor->pendingRemoteConfiguration.set(fresh);
  EXPECT_EQ(model->pendingRemoteConfiguration.get(), fresh);
  EXPECT_EQ(bindingWrites, 1);
  // The main window writes back the same value: nobody hears of it again.
  model->pendingRemoteConfiguration.set(fresh);
  EXPECT_EQ(bindingWrites, 1);
  // And a value the main window writes reaches the editor.
  model->pendingRemoteConfiguration.set(std::nullopt);
  EXPECT_EQ(editor->pendingRemoteConfiguration.get(), std::nullopt);
  model->pendingRemoteConfiguration.set(fresh);

  edit([](Volume& v) { v.options.useRemoteStorage = true; });
  model->requestApply();
  // The pending remote moves into the draft during requestApply itself, before any task runs. Both
  // sides of the mirror must be empty by then, or the same remote would still be waiting after it
  // was applied.
  EXPECT_EQ(editor->pendingRemoteConfiguration.get(), std::nullopt);
  EXPECT_EQ(model->pendingRemoteConfiguration.get(), std::nullopt);
  EXPECT_EQ(editor->draft.get().options.remoteStorage, fresh);
  executor.runUntilIdle();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].options.remoteStorage, fresh);
  EXPECT_THAT(provisioning->removed, IsEmpty()) << "no remote was stored before";
  executor.advance(1500ms);
  EXPECT_FALSE(model->isDirty.get());
}

TEST_F(VolumeDetailScreenModelTest, TheSameRemoteNameWithNewSettingsRemovesNothing) {
  Volume withRemote = makeVolume(kA, "/tmp/scratch");
  withRemote.options.useRemoteStorage = true;
  withRemote.options.remoteStorage = remoteOf(kA, "bucket");
  show(withRemote, runtimeIn(MountState::unmounted()));
  RemoteVolumeConfiguration sameName = *withRemote.options.remoteStorage;
  // Editing a copy keeps the remote name while the settings change. The old remote is compared by
  // name, and removing it here would take away the very one the volume is about to use.
  sameName.fieldValues["region"] = "eu";
  editor->pendingRemoteConfiguration.set(sameName);
  edit([](Volume& v) {
    v.options.syncEnabled = true;
    v.options.periodicSyncEnabled = true;
  });
  model->requestApply();
  executor.runUntilIdle();
  executor.advance(1500ms);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_THAT(provisioning->removed, IsEmpty());
}

TEST_F(VolumeDetailScreenModelTest, InputsRunTheirHandlers) {
  show(makeVolume(kA, "/tmp/scratch"), runtimeIn(MountState::mounted(), 100 * kScreenMiB));
  // 1 GB is 1024 MiB; with 100 MiB used, 924 MiB are left. With 200 MiB used, further down, it is
  // 824.
  EXPECT_EQ(editor->capacity.get(), VolumeCapacity(1024 * kScreenMiB, 924 * kScreenMiB)) << "written on first display";
  EXPECT_EQ(model->currentDraft.get(), editor->draft.get());

  // The used bytes change: the capacity follows.
  model->setRuntime(runtimeIn(MountState::mounted(), 200 * kScreenMiB));
  EXPECT_EQ(editor->capacity.get(), VolumeCapacity(1024 * kScreenMiB, 824 * kScreenMiB));

  // An edit makes the screen dirty and reports the draft.
  edit([](Volume& v) { v.customName = "Renamed"; });
  EXPECT_TRUE(model->isDirty.get());
  EXPECT_EQ(model->currentDraft.get()->customName, "Renamed");

  // A stored change of the same volume merges: the edit stays, the stored mount path arrives.
  Volume moved = makeVolume(kA, "/tmp/moved");
  model->setStoredVolume(moved);
  EXPECT_EQ(editor->committedVolume.get(), moved);
  EXPECT_EQ(editor->draft.get().customName, "Renamed");
  EXPECT_EQ(editor->draft.get().mountPath(), "/tmp/moved");
  EXPECT_TRUE(model->isDirty.get());

  // A new guard token drops the edits and empties the remote entry.
  editor->remoteFieldValues.set({{"bucket", "b"}});
  editor->remoteSecrets.set({{"access_key_id", "k"}});
  editor->remoteStorageErrorMessage.set("boom");
  // A token that differs from the last one acts as the order to discard. The draft returns to the
  // latest stored volume, the one at the moved path, and not to the one first shown.
  model->setGuardDiscardToken(1);
  EXPECT_EQ(editor->draft.get(), moved);
  EXPECT_TRUE(editor->remoteFieldValues.get().empty());
  EXPECT_TRUE(editor->remoteSecrets.get().empty());
  EXPECT_EQ(editor->remoteStorageErrorMessage.get(), std::nullopt);
  EXPECT_FALSE(model->isDirty.get());
  EXPECT_FALSE(model->screen.get().footerEnabled);
  // The same token again changes nothing.
  edit([](Volume& v) { v.customName = "Again"; });
  model->setGuardDiscardToken(1);
  EXPECT_EQ(editor->draft.get().customName, "Again");

  // Another volume: the editor shows it, clean, with its own capacity.
  runtimes.set(kB, runtimeIn(MountState::unmounted(), 0));
  const Volume other = makeVolume(kB, "/tmp/other", {512, SizeUnit::MB});
  model->setStoredVolume(other);
  EXPECT_EQ(editor->draft.get(), other);
  EXPECT_EQ(editor->committedVolume.get(), other);
  EXPECT_FALSE(model->isDirty.get());
  EXPECT_EQ(editor->capacity.get(), VolumeCapacity(512 * kScreenMiB, 512 * kScreenMiB));
}

TEST_F(VolumeDetailScreenModelTest, TransitionsLockTheScreen) {
  show(makeVolume(kA, "/tmp/scratch"), runtimeIn(MountState::mounted()));
  edit([](Volume& v) { v.customName = "Renamed"; });
  for (const MountState state :
       {MountState::mountingFromDisk(10), MountState::unmountingToDisk(0), MountState::syncing(5)}) {
    model->setRuntime(runtimeIn(state));
    EXPECT_TRUE(model->screen.get().locked) << state.stateName();
    // Neither call may do anything while the volume is in transition: no update is handed over and
    // the edit is still there. The same edit is then carried through all three states.
    model->requestApply();
    model->discard();
    EXPECT_THAT(updates, IsEmpty());
    EXPECT_EQ(editor->draft.get().customName, "Renamed");
  }
  model->setRuntime(runtimeIn(MountState::unmounted()));
  EXPECT_EQ(model->screen.get(), (DetailScreenState{false, true, "Apply"}));
  // The call that was ignored three times works once the volume has settled, which shows that the
  // lock follows the runtime and leaves nothing behind.
  model->discard();
  EXPECT_FALSE(model->isDirty.get());
}

TEST_F(VolumeDetailScreenModelTest, SwitchingVolumesUnlocksAtOnceAndTheOldApplyCannotUnlockTheNewOne) {
  show(makeVolume(kA, "/tmp/a"), runtimeIn(MountState::mounted()));
  mountPoints.insert("/tmp/a");
  edit([](Volume& v) { v.size = {2, SizeUnit::GB}; });
  model->requestApply();
  model->answerAlert(true);
  executor.runUntilIdle();
  ASSERT_EQ(useCases.unmounts.size(), 1u);

  // Another volume while the unmount of the first runs: unlocked at once.
  runtimes.set(kB, runtimeIn(MountState::mounted()));
  mountPoints.insert("/tmp/b");
  model->setStoredVolume(makeVolume(kB, "/tmp/b"));
  EXPECT_FALSE(model->isApplied.get());

  // A resize of the second volume starts.
  edit([](Volume& v) { v.size = {4, SizeUnit::GB}; });
  model->requestApply();
  model->answerAlert(true);
  executor.runUntilIdle();
  ASSERT_EQ(useCases.unmounts.size(), 2u);

  // The first apply ends completely; the second is still unmounting and must stay locked.
  setLive(kA, runtimeIn(MountState::unmounted()), "/tmp/a", false);
  (void)useCases.unmounts[0].completion->resume(ScreenOutcome{ScreenOutcome::Case::saved, std::nullopt});
  executor.runUntilIdle();
  ASSERT_EQ(useCases.mounts.size(), 1u);
  (void)useCases.mounts[0].completion->resume(true);
  executor.runUntilIdle();
  // This is when the first apply would release the screen. The lock now belongs to the second
  // volume's apply, so the expired wait must leave it alone.
  executor.advance(1500ms);
  EXPECT_TRUE(model->isApplied.get());
  EXPECT_TRUE(model->screen.get().locked);
  model->requestApply();
  EXPECT_EQ(useCases.unmounts.size(), 2u) << "no second apply while one runs";

  setLive(kB, runtimeIn(MountState::unmounted()), "/tmp/b", false);
  (void)useCases.unmounts[1].completion->resume(ScreenOutcome{ScreenOutcome::Case::saved, std::nullopt});
  executor.runUntilIdle();
  ASSERT_EQ(useCases.mounts.size(), 2u);
  (void)useCases.mounts[1].completion->resume(true);
  executor.runUntilIdle();
  executor.advance(1500ms);
  EXPECT_FALSE(model->isApplied.get());
}

// A new size may be stored only when the outcome, the mount point and the runtime all agree that
// the volume is gone. In each case at least one of them objects, and the last two cases report
// success while one lookup contradicts it.
TEST_F(VolumeDetailScreenModelTest, AnUnmountThatLeavesTheVolumeMountedKeepsTheMountedSize) {
  struct Case {
    const char* name;
    ScreenOutcome outcome;
    bool stillMountPoint;
    MountState runtimeAfter;
  };
  const std::vector<Case> cases = {
      {"cancelled in the holders sheet", {ScreenOutcome::Case::cancelled, std::nullopt}, true, MountState::mounted()},
      {"failed", {ScreenOutcome::Case::failed, std::nullopt}, true, MountState::mounted()},
      {"claimed by another process", {ScreenOutcome::Case::claimedByOther, std::nullopt}, true, MountState::mounted()},
      {"reported unmounted, but the path is still a mount point",
       {ScreenOutcome::Case::plain, std::nullopt},
       true,
       MountState::unmounted()},
      {"reported unmounted, but the runtime says mounted",
       {ScreenOutcome::Case::plain, std::nullopt},
       false,
       MountState::mounted()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updates.clear();
    useCases = {};
    show(makeVolume(kA, "/tmp/scratch"), runtimeIn(MountState::mounted()));
    // Added again for each case, because setLive takes the path away when a case says it is no
    // longer a mount point.
    mountPoints.insert("/tmp/scratch");
    edit([](Volume& v) {
      v.size = {2, SizeUnit::GB};
      v.customName = "Renamed";
    });
    model->requestApply();
    model->answerAlert(true);
    executor.runUntilIdle();
    setLive(kA, runtimeIn(c.runtimeAfter), "/tmp/scratch", c.stillMountPoint);
    (void)useCases.unmounts.at(0).completion->resume(c.outcome);
    executor.runUntilIdle();

    ASSERT_EQ(updates.size(), 1u);
    // The stored volume is a mix: the old size of 1 GB with the new name. Storing 2 GB would
    // describe a volume that is not the one mounted.
    EXPECT_EQ(updates[0].size, (VolumeSize{1, SizeUnit::GB})) << "the size that is mounted";
    EXPECT_EQ(updates[0].customName, "Renamed") << "the other edits are stored";
    EXPECT_THAT(useCases.mounts, IsEmpty()) << "no remount";
    // The draft keeps 2 GB while 1 GB is stored, so the screen is dirty, and once the lock ends
    // the footer lets the resize be tried again.
    EXPECT_EQ(editor->draft.get().size, (VolumeSize{2, SizeUnit::GB})) << "the new size stays edited";
    EXPECT_TRUE(model->isDirty.get());
    executor.advance(1500ms);
    EXPECT_FALSE(model->isApplied.get());
    EXPECT_TRUE(model->screen.get().footerEnabled);
  }
}

TEST_F(VolumeDetailScreenModelTest, ARefusedStoreStopsTheApplyAndGivesThePendingRemoteBack) {
  Volume withRemote = makeVolume(kA, "/tmp/scratch");
  withRemote.options.useRemoteStorage = true;
  withRemote.options.remoteStorage = remoteOf(kA, "old");
  show(withRemote, runtimeIn(MountState::mounted()));
  mountPoints.insert("/tmp/scratch");
  const RemoteVolumeConfiguration fresh = remoteOf(kA, "fresh");
  editor->pendingRemoteConfiguration.set(fresh);
  edit([](Volume& v) {
    v.size = {2, SizeUnit::GB};
    v.customName = "Taken";
  });
  const Volume draftBefore = editor->draft.get();
  refuseStore = true;
  model->requestApply();
  model->answerAlert(true);
  executor.runUntilIdle();
  // The unmount succeeds and the store then refuses. The volume is left unmounted, since mounting
  // it would need the new settings to have been stored.
  setLive(kA, runtimeIn(MountState::unmounted()), "/tmp/scratch", false);
  (void)useCases.unmounts.at(0).completion->resume(ScreenOutcome{ScreenOutcome::Case::saved, std::nullopt});
  executor.runUntilIdle();

  ASSERT_EQ(updates.size(), 1u);
  EXPECT_THAT(provisioning->removed, IsEmpty()) << "the stored volume still uses its remote";
  EXPECT_THAT(useCases.mounts, IsEmpty());
  // requestApply had moved the pending remote into the draft. The refusal has to undo that on both
  // sides of the mirror and in the draft, so that a second attempt starts from the same state.
  EXPECT_EQ(editor->pendingRemoteConfiguration.get(), fresh);
  EXPECT_EQ(model->pendingRemoteConfiguration.get(), fresh);
  EXPECT_EQ(editor->draft.get(), draftBefore);
  // No time is advanced here: after a refusal the lock goes at once and does not wait the 1.5 s of
  // a completed apply.
  EXPECT_FALSE(model->isApplied.get()) << "a refusal is not shown as applied";
  EXPECT_TRUE(model->isDirty.get());
}

TEST_F(VolumeDetailScreenModelTest, ARefusalAfterTheScreenMovedOnRemovesTheValidatedRemote) {
  show(makeVolume(kA, "/tmp/a"), runtimeIn(MountState::mounted()));
  mountPoints.insert("/tmp/a");
  const RemoteVolumeConfiguration fresh = remoteOf(kA, "fresh");
  editor->pendingRemoteConfiguration.set(fresh);
  edit([](Volume& v) {
    v.options.useRemoteStorage = true;
    v.size = {2, SizeUnit::GB};
  });
  model->requestApply();
  model->answerAlert(true);
  executor.runUntilIdle();
  // The screen moves on while the first unmount still waits. The first volume's apply now has no
  // editor to give its validated remote back to, should the store refuse.
  runtimes.set(kB, runtimeIn(MountState::unmounted()));
  model->setStoredVolume(makeVolume(kB, "/tmp/b"));

  refuseStore = true;
  setLive(kA, runtimeIn(MountState::unmounted()), "/tmp/a", false);
  (void)useCases.unmounts.at(0).completion->resume(ScreenOutcome{ScreenOutcome::Case::saved, std::nullopt});
  executor.runUntilIdle();
  ASSERT_EQ(updates.size(), 1u);
  // With nobody left to use it, the remote would stay configured for good, so it is removed. No
  // remote was stored on the volume, so this is the one removal expected.
  EXPECT_THAT(provisioning->removed, ElementsAre(fresh.remoteName)) << "no editor holds it any more";
  EXPECT_EQ(editor->pendingRemoteConfiguration.get(), std::nullopt) << "not put into the other volume's editor";
}

TEST_F(VolumeDetailScreenModelTest, TheApplyRunsToItsEndAfterTheScreenIsGone) {
  show(makeVolume(kA, "/tmp/scratch"), runtimeIn(MountState::mounted()));
  mountPoints.insert("/tmp/scratch");
  // The main window's store outlives the screen.
  model->setOnUpdate([this](const Volume& applied) {
    // This replacement does not touch the model or `stored`, so it keeps working after the test
    // has let go of the model.
    updates.push_back(applied);
    return true;
  });
  edit([](Volume& v) { v.size = {2, SizeUnit::GB}; });
  model->requestApply();
  model->answerAlert(true);
  executor.runUntilIdle();
  std::weak_ptr<VolumeDetailScreenModel> weak = model;
  // Drops the test's own references while the unmount is waiting. What keeps the model, and the
  // editor it works with, alive from here is the running apply.
  model.reset();
  editor.reset();
  EXPECT_FALSE(weak.expired()) << "the task holds the model";
  runtimes.set(kA, runtimeIn(MountState::unmounted()));
  mountPoints.clear();
  (void)useCases.unmounts.at(0).completion->resume(ScreenOutcome{ScreenOutcome::Case::saved, std::nullopt});
  executor.runUntilIdle();
  ASSERT_EQ(useCases.mounts.size(), 1u);
  (void)useCases.mounts[0].completion->resume(true);
  executor.runUntilIdle();
  executor.advance(1500ms);
  EXPECT_EQ(updates.size(), 1u);
  // The model is released only after the closing wait of 1.5 s has run out, which shows that the
  // finished task leaves no reference behind.
  EXPECT_TRUE(weak.expired());
}

TEST_F(VolumeDetailScreenModelTest, TheRemountTakesTheStoredDatesAndTheDraftFollowsThem) {
  Volume mounted = makeVolume(kA, "/tmp/scratch");
  // Small fixed times keep the order plain: mounted at 1000 ms, unmounted at 2000 ms while the
  // apply is running.
  mounted.mountedAt = Timestamp(std::chrono::milliseconds(1'000));
  show(mounted, runtimeIn(MountState::mounted()));
  mountPoints.insert("/tmp/scratch");
  edit([](Volume& v) { v.size = {2, SizeUnit::GB}; });
  model->requestApply();
  model->answerAlert(true);
  executor.runUntilIdle();

  // The unmount records its time in the store; the main window passes the stored volume on.
  const Timestamp unmountedAt(std::chrono::milliseconds(2'000));
  // Written straight into the stored volume, as an unmount would do it, and then passed to the
  // screen. The draft must take the date without losing its size of 2 GB.
  stored->unmountedAt = unmountedAt;
  model->setStoredVolume(*stored);
  EXPECT_EQ(editor->draft.get().unmountedAt, unmountedAt) << "a dirty draft follows the dates";
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{2, SizeUnit::GB}));

  setLive(kA, runtimeIn(MountState::unmounted()), "/tmp/scratch", false);
  (void)useCases.unmounts.at(0).completion->resume(ScreenOutcome{ScreenOutcome::Case::saved, std::nullopt});
  executor.runUntilIdle();
  ASSERT_EQ(useCases.mounts.size(), 1u);
  // The update callback copies the stored dates onto the applied volume, and the mount must get
  // that result and not the dates from when the edit began.
  EXPECT_EQ(useCases.mounts[0].volume.unmountedAt, unmountedAt) << "not taken for an unmount behind our back";
  EXPECT_EQ(useCases.mounts[0].volume.size, (VolumeSize{2, SizeUnit::GB}));
  (void)useCases.mounts[0].completion->resume(true);
  executor.runUntilIdle();
  executor.advance(1500ms);
  // The dates have changed since the screen was shown, but draft and stored volume agree on them,
  // so they do not count as an edit.
  EXPECT_FALSE(model->isDirty.get());
  EXPECT_FALSE(model->screen.get().footerEnabled);
}

TEST_F(VolumeDetailScreenModelTest, TheUsageSectionAppliesThroughTheScreenAndIsToldTheUsage) {
  show(makeVolume(kA, "/tmp/scratch"), runtimeIn(MountState::mounted(), 300 * kScreenMiB));
  auto section = std::make_shared<VolumeCapacitySectionModel>(editor, 16ULL * 1024 * kScreenMiB, "C");
  // Attaching links both directions: the screen passes its usage on at once, here 300 of 1024 MiB,
  // and the section's apply goes through the screen's own checks.
  model->attachCapacitySection(section);
  EXPECT_EQ(section->usage.get(), (CapacityUsage{300 * kScreenMiB, 1024 * kScreenMiB}));
  section->toggleSizeEditor();
  edit([](Volume& v) { v.size = {100, SizeUnit::MB}; });
  // 100 MB against 300 MiB of content: the refusal appears as the screen's alert, so the section
  // offers no way around the minimum size.
  section->applySizeEdit();
  EXPECT_EQ(alertKind(), AlertKind::minimumSize);
}

}  // namespace
}  // namespace tolvane::app
