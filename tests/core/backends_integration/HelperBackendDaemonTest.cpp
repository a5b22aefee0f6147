/*
 * Runs mount, unmount, remount and disk-access operations against a live helper daemon and checks
 * the results in the real mount table. The first tests call the XPC backend directly; the last two
 * go through AutoVolumeBackend, which settles on the helper or on sudo. A counting wrapper around
 * the helper backend and a counting ping show which route was taken and how often the daemon was
 * asked. The fixture base supplies the daemon's socket path and the folder the volumes are mounted
 * in.
 */
#include "core/mounting/AutoVolumeBackend.h"
#include "core/mounting/HelperLivenessProbe.h"
#include "helper_protocol/LiveXPCTransport.h"
#include "core/mounting/SystemProcessRunner.h"
#include "core/mounting/TmpfsXPCVolumeBackend.h"
#include "support/HelperDaemonFixture.h"
#include "platform/MountPointProbe.h"
#include "helper_protocol/TmpfsCommand.h"
#include "support/RecordingLogger.h"

#include <atomic>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using Seconds = LiveXPCTransport::Seconds;

// Counts the operations that reach the backend it wraps.
class CountingBackend final : public VolumeBackend {
 public:
  explicit CountingBackend(std::shared_ptr<VolumeBackend> inner) : inner_(std::move(inner)) {}
  void create(const Volume& volume) override {
    // Counted before forwarding, so an operation that throws is counted as well.
    ++calls;
    inner_->create(volume);
  }
  void unmount(const Volume& volume) override {
    ++calls;
    inner_->unmount(volume);
  }
  void remount(const Volume& volume) override {
    ++calls;
    inner_->remount(volume);
  }
  bool probeFullDiskAccess() override {
    ++calls;
    return inner_->probeFullDiskAccess();
  }
  std::atomic<int> calls{0};

 private:
  std::shared_ptr<VolumeBackend> inner_;
};

class HelperBackend : public HelperDaemonFixture {
 protected:
  // Each call draws a fresh random id and only names a path under the fixture's folder; creating
  // that folder is left to the backend under test.
  Volume volume(const std::string& name, VolumeSize size = {16, SizeUnit::MB}, bool nobrowse = false) const {
    VolumeOptions options;
    options.nobrowse = nobrowse;
    return Volume(Uuid::random(), size, dir_ + "/" + name, std::nullopt, options);
  }
  std::shared_ptr<TmpfsXPCVolumeBackend> xpcBackend(const std::string& socketPath) const {
    return std::make_shared<TmpfsXPCVolumeBackend>(std::make_shared<LiveXPCTransport>(socketPath, Seconds(30)));
  }
  // A probe of the daemon at `socketPath` that counts its pings.
  HelperLivenessProbe countingProbe(const std::string& socketPath) {
    // The lambda keeps `this`, so the probe must not outlive the fixture; the socket path is
    // copied.
    return HelperLivenessProbe([this, socketPath](Seconds timeout) {
      ++pings_;
      return HelperLivenessProbe::ping(socketPath, timeout);
    });
  }
  static PrivilegedCommandRunner rootRunner() {
    // `true` declares the process to be root already, and the prompt callback answers false, so no
    // test can end up waiting for a password.
    return PrivilegedCommandRunner(std::make_shared<SystemProcessRunner>(), true, [] { return false; });
  }

  std::atomic<int> pings_{0};
};

TEST_F(HelperBackend, CreateUnmountRemountAndProbeThroughTheDaemon) {
  auto backend = xpcBackend(socket_);
  const Volume v = volume("Work", {1, SizeUnit::GB}, true);

  backend->create(v);
  auto entry = mountAt(v.mountPath());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->source, "tolvane");
  // 1 GB is passed to tmpfs in KiB: 1 * 1024 * 1024 = 1048576.
  EXPECT_EQ(entry->superOption("size"), "1048576k");
  // The root has the mode of the folder the daemon made for it.
  EXPECT_EQ(entry->superOption("mode"), "755");

  backend->unmount(v);
  EXPECT_FALSE(MountPointProbe::isMountPoint(v.mountPath()));

  // Remounting works from the volume description alone, since the unmount above left nothing
  // mounted at the path.
  backend->remount(v);
  EXPECT_TRUE(TmpfsCommand::isTmpfsMountPoint(v.mountPath()));
  backend->unmount(v);
  EXPECT_FALSE(MountPointProbe::isMountPoint(v.mountPath()));

  EXPECT_TRUE(backend->probeFullDiskAccess());  // the daemon runs as root: /etc/shadow is readable
  EXPECT_TRUE(HelperLivenessProbe::pinging(socket_).probe(Seconds(1)));
}

TEST_F(HelperBackend, DaemonRefusalsArriveAsTheirCases) {
  auto backend = xpcBackend(socket_);
  const std::string reserved = "/root/.var/app/org.example.App/data";
  try {
    backend->create(Volume(Uuid::random(), {16, SizeUnit::MB}, reserved));
    ADD_FAILURE() << "a reserved location must be refused";
  } catch (const HelperError& error) {
    EXPECT_EQ(error.caseName(), "reservedLocation");
    EXPECT_EQ(error.message(), "Cannot mount Tolvane at " + reserved +
                                   ". This location is reserved for sandboxed apps (Flatpak or Snap) and cannot be "
                                   "used as a mount point.");
  }
  // The refusal has to come before the daemon makes the mount folder, so the path must not exist
  // afterwards.
  EXPECT_FALSE(fs::exists(reserved));
  try {
    backend->unmount(Volume(Uuid::random(), {16, SizeUnit::MB}, "/proc"));
    ADD_FAILURE() << "a system mount must be refused";
  } catch (const HelperError& error) {
    EXPECT_EQ(error.caseName(), "helperRefused");
  }
}

TEST_F(HelperBackend, AutomaticBackendPicksTheAnsweringHelperOnce) {
  auto helper = std::make_shared<CountingBackend>(xpcBackend(socket_));
  auto logger = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(logger, [&] {
    AutoVolumeBackend backend(countingProbe(socket_), helper, rootRunner());
    const Volume v = volume("Auto");
    backend.create(v);
    EXPECT_TRUE(TmpfsCommand::isTmpfsMountPoint(v.mountPath()));
    backend.unmount(v);
    backend.remount(v);
    backend.unmount(v);
    EXPECT_TRUE(backend.probeFullDiskAccess());
    backend.prepare(true);
    EXPECT_FALSE(MountPointProbe::isMountPoint(v.mountPath()));
    EXPECT_EQ(backend.resolve(), AutoVolumeBackend::Resolved::helper);
  });
  // One ping serves all the calls above, because the choice is kept after the first.
  EXPECT_EQ(pings_, 1);
  // create, unmount, remount, unmount and the disk-access probe make five; prepare and resolve add
  // nothing.
  EXPECT_EQ(helper->calls, 5);
  ASSERT_EQ(logger->lines().size(), 1u);
  EXPECT_EQ(logger->lines()[0].message, "Privileged backend: helper");
}

TEST_F(HelperBackend, AutomaticBackendFallsBackToSudoWhenNothingAnswers) {
  const std::string absent = dir_ + "/absent.sock";
  auto helper = std::make_shared<CountingBackend>(xpcBackend(absent));
  auto logger = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(logger, [&] {
    AutoVolumeBackend backend(countingProbe(absent), helper, rootRunner());
    const Volume v = volume("Fallback");
    const auto started = std::chrono::steady_clock::now();
    backend.create(v);
    // Well below the 30-second limit of the helper transport, so a fallback that first waited out
    // that limit would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    const auto entry = mountAt(v.mountPath());
    // A failed ASSERT returns from this lambda only; the checks after it still run.
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->source, "tolvane");
    backend.unmount(v);
    EXPECT_FALSE(MountPointProbe::isMountPoint(v.mountPath()));
    EXPECT_TRUE(backend.probeFullDiskAccess());
    EXPECT_EQ(backend.resolve(), AutoVolumeBackend::Resolved::sudo);
  });
  EXPECT_EQ(pings_, 1);
  // Zero shows that the operation was not tried on the helper before sudo took over.
  EXPECT_EQ(helper->calls, 0);
  ASSERT_EQ(logger->lines().size(), 1u);
  EXPECT_EQ(logger->lines()[0].message, "Privileged backend: sudo");
}

}  // namespace
}  // namespace tolvane::test
