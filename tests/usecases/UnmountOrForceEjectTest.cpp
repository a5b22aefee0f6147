/*
 * Tests for the step that unmounts a volume and falls back to a forced detach when the target is
 * busy. A fake backend plays the normal unmount and can be told to fail, a recording bypass notes
 * its begin and end, and a lambda in the fixture stands for the forced form. The cases follow an
 * unmount through these three: which errors reach the forced form, which error the caller gets,
 * and that the bypass is closed on success and on failure. The last case checks the umount command
 * behind the forced form.
 */
#include "usecases/UnmountOrForceEject.h"

#include "async/ManualExecutor.h"
#include "core/errors/HelperError.h"
#include "core/errors/UnmountError.h"
#include "support/RecordingProcessRunner.h"
#include "support/doubles/FakeVolumeBackend.h"
#include "support/doubles/RecordingSelfBypass.h"
#include "support/doubles/VirtualTime.h"

#include <gtest/gtest.h>

#include <system_error>

namespace tolvane {
namespace {

class UnmountOrForceEjectTest : public ::testing::Test {
 protected:
  // The step is taken by reference and is often a temporary that dies at the end of the calling
  // statement, so the work has to be over when this returns; the tests assert isReady right after
  // it.
  async::Task<void> run(const UnmountOrForceEject& step) {
    return test::startOn(executor, [&] { return step.execute(volume, backend); });
  }
  UnmountOrForceEject stepWithBypass() {
    return UnmountOrForceEject{bypass->beginFunction(), bypass->endFunction(), [this](const Volume& v) {
                                 // The path is noted before a failure is thrown, so detached shows
                                 // that the forced form was tried even when it fails.
                                 detached.push_back(v.mountPath());
                                 if (detachFailure) std::rethrow_exception(detachFailure);
                               }};
  }
  std::vector<std::string> bypassRoad() const {
    return {"begin " + volume.id().string(), "end " + volume.id().string()};
  }

  async::ManualExecutor executor;
  Volume volume{Uuid::random(), VolumeSize{64, SizeUnit::MB}, "/home/u/Work"};
  std::shared_ptr<test::FakeVolumeBackend> backend = std::make_shared<test::FakeVolumeBackend>();
  std::shared_ptr<test::RecordingSelfBypass> bypass = std::make_shared<test::RecordingSelfBypass>();
  std::vector<std::string> detached;
  // Null means that the forced form succeeds.
  std::exception_ptr detachFailure;
};

TEST_F(UnmountOrForceEjectTest, APlainUnmountRunsOffTheExecutorInsideTheBypass) {
  auto task = run(stepWithBypass());
  ASSERT_TRUE(task.isReady());
  EXPECT_NO_THROW(task.result());
  EXPECT_EQ(backend->calls(), std::vector<std::string>{"unmount /home/u/Work"});
  // The unmount may block, so it must not run on the thread that drives the executor, which is the
  // test's own.
  EXPECT_NE(backend->threads().at(0), std::this_thread::get_id());
  EXPECT_TRUE(detached.empty());
  EXPECT_EQ(bypass->calls, bypassRoad());
}

// Which refusals lead to the forced unmount: the helper's and the system's words for busy, and
// EBUSY; never a transport failure or another refusal.
TEST_F(UnmountOrForceEjectTest, OnlyABusyRefusalIsForced) {
  struct Case {
    std::string name;
    // An exception_ptr lets one table hold HelperError, UnmountError and std::system_error alike.
    std::exception_ptr error;
    bool forced;
  };
  // The word busy is matched without regard to case, but it counts just in a helperRefused error.
  // The same words in a transport failure, a reserved location or a failed unmount do not lead to
  // force, and a system error is judged by its code.
  const std::vector<Case> cases{
      {.name = "helper Resource busy",
       .error = std::make_exception_ptr(HelperError::helperRefused("umount: Resource BUSY")),
       .forced = true},
      {.name = "umount target is busy",
       .error = std::make_exception_ptr(HelperError::helperRefused("umount: /x: target is busy.")),
       .forced = true},
      {.name = "unmount error busy",
       .error = std::make_exception_ptr(UnmountError::helperRefused("target is busy")),
       .forced = true},
      {.name = "EBUSY",
       .error = std::make_exception_ptr(std::system_error(EBUSY, std::generic_category(), "umount")),
       .forced = true},
      {.name = "refusal without busy",
       .error = std::make_exception_ptr(HelperError::helperRefused("not yours")),
       .forced = false},
      {.name = "transport failure saying busy",
       .error = std::make_exception_ptr(HelperError::transportFailure("resource busy")),
       .forced = false},
      {.name = "reserved location saying busy",
       .error = std::make_exception_ptr(HelperError::reservedLocation("resource busy")),
       .forced = false},
      {.name = "unmount failed saying busy",
       .error = std::make_exception_ptr(UnmountError::unmountFailed("resource busy")),
       .forced = false},
      {.name = "EPERM",
       .error = std::make_exception_ptr(std::system_error(EPERM, std::generic_category(), "umount")),
       .forced = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UnmountOrForceEject::isBusyRefusal(c.error), c.forced);
    // The fixture is shared by all rows of the table, so the records of the row before must be
    // emptied first.
    detached.clear();
    bypass->calls.clear();
    backend->unmountFailures.push_back(c.error);
    auto task = run(stepWithBypass());
    ASSERT_TRUE(task.isReady());
    if (c.forced) {
      // A forced unmount that works swallows the busy refusal; the caller sees plain success.
      EXPECT_NO_THROW(task.result());
      EXPECT_EQ(detached, std::vector<std::string>{"/home/u/Work"});
    } else {
      EXPECT_ANY_THROW(task.result());
      EXPECT_TRUE(detached.empty());
    }
    // The bypass is begun and ended once for the whole step, so the forced form adds no second
    // pair, and an error does not skip the end.
    EXPECT_EQ(bypass->calls, bypassRoad());
    EXPECT_TRUE(bypass->open.empty());
  }
}

TEST_F(UnmountOrForceEjectTest, AFailedForcedUnmountThrowsItsOwnErrorAndStillEndsTheBypass) {
  backend->failNextUnmount(HelperError::helperRefused("target is busy"));
  detachFailure = std::make_exception_ptr(UnmountError::unmountFailed("umount -l failed"));
  auto task = run(stepWithBypass());
  ASSERT_TRUE(task.isReady());
  // The outer check sees the type alone. It tells the forced form's UnmountError from the
  // HelperError that led to it, and the inner catch compares the message before throwing again.
  EXPECT_THROW(
      {
        try {
          task.result();
        } catch (const UnmountError& error) {
          EXPECT_EQ(error.value(), UnmountError::Case(UnmountError::UnmountFailed{"umount -l failed"}));
          throw;
        }
      },
      UnmountError);
  EXPECT_EQ(bypass->calls, bypassRoad());
}

TEST_F(UnmountOrForceEjectTest, WithoutBypassOrForcedFormTheUnmountRunsTheSameAndBusyIsRethrown) {
  // With none of the three functions set, the step must work without a bypass and has nothing to
  // fall back on when the target is busy.
  UnmountOrForceEject tool{};
  auto plain = run(tool);
  EXPECT_NO_THROW(plain.result());
  backend->failNextUnmount(HelperError::helperRefused("target is busy"));
  auto busy = run(tool);
  ASSERT_TRUE(busy.isReady());
  EXPECT_THROW(busy.result(), HelperError);
  // One call for each run: a busy refusal is not tried again.
  EXPECT_EQ(backend->calls().size(), 2u);
}

TEST_F(UnmountOrForceEjectTest, ThePrivilegedLazyDetachFailsWithUmountsWordsWhenTheMountStays) {
  auto runner = std::make_shared<RecordingProcessRunner>();
  runner->enqueue(ProcessResult{32, "", "umount: /nowhere/x: permission denied", "", "", std::nullopt});
  const auto detach = UnmountOrForceEject::privilegedLazyDetach(PrivilegedCommandRunner(runner, true, nullptr));
  // Not a mount point afterwards, but umount's status says it failed for another reason.
  const Volume missing(Uuid::random(), VolumeSize{16, SizeUnit::MB}, "/nowhere/x");
  EXPECT_THROW(detach(missing), UnmountError);
  // The exit status is 32 in both results, so it is the message that makes the difference: a path
  // that is not mounted is already in the wanted state and counts as success.
  runner->enqueue(ProcessResult{32, "", "umount: /nowhere/x: not mounted.", "", "", std::nullopt});
  EXPECT_NO_THROW(detach(missing));
  ASSERT_EQ(runner->calls().size(), 2u);
  EXPECT_EQ(runner->calls()[0].executable, "/usr/bin/umount");
  // The option -l detaches the mount from the tree at once and leaves the clean-up until it is no
  // longer in use, which is why it works on a busy target. The path is an argument of its own, so
  // no shell has to parse it.
  EXPECT_EQ(runner->calls()[0].arguments, (std::vector<std::string>{"-l", "/nowhere/x"}));
}

}  // namespace
}  // namespace tolvane
