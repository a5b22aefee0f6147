/*
 * Checks where a volume's used bytes come from: the tmpfs figures while it is mounted, the visible
 * files of its folder while it is not. The watcher hands measurements to a queue the test empties
 * by hand, and results return through the executor. The last test looks at the real queue's thread
 * priority.
 */
#include "app/state/VolumesUsageWatcher.h"
#include "app/state/VolumeStore.h"
#include "async/ManualExecutor.h"
#include "frontend/VolumeUsage.h"
#include "usecases/integration/MountFixture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

// Only stores the jobs, so a measurement runs when the test takes it out, on the test's own
// thread.
class ManualQueue final : public async::Dispatcher {
 public:
  void submit(async::Job job) override { jobs.push_back(std::move(job)); }
  std::deque<async::Job> jobs;
};

class UsageRealTest : public test::MountFixture {};

TEST_F(UsageRealTest, AMountedVolumeReportsItsTmpfsFiguresAndAnUnmountedOneItsFolder) {
  const std::string mounted = (root / "mounted").string();
  const std::string folder = (root / "folder").string();
  mountTmpfs(mounted);
  write(root / "mounted" / "data.bin", std::string(3 * 1048576, 'x'));
  write(root / "folder" / "a.txt", std::string(1000, 'y'));
  write(root / "folder" / ".hidden", std::string(500, 'z'));

  auto runtime = std::make_shared<VolumeRuntimeStore>();
  const Volume live(Uuid::random(), VolumeSize{16, SizeUnit::MB}, mounted);
  const Volume idle(Uuid::random(), VolumeSize{16, SizeUnit::MB}, folder);
  runtime->update(live.id(), [](VolumeRuntime& r) { r.mountState = MountState::mounted(); });
  auto store = std::make_shared<VolumeStore>(std::vector<Volume>{live, idle}, nullptr);
  async::ManualExecutor executor;
  auto queue = std::make_shared<ManualQueue>();
  VolumesUsageWatcher::Options options;
  options.measurementQueue = queue;
  auto watcher = VolumesUsageWatcher::make(executor, store, runtime, options);
  watcher->start();
  // The executor runs after each job because a delivered result may queue the next measurement;
  // the loop ends when none is left.
  while (!queue->jobs.empty()) {
    auto job = std::move(queue->jobs.front());
    queue->jobs.pop_front();
    job();
    executor.runUntilIdle();
  }
  const std::int64_t used = runtime->runtime(live.id()).capacityUsedBytes;
  // The file takes 3 MiB. The upper bound leaves less than 1 MiB for what the file system adds.
  EXPECT_GE(used, 3 * 1048576);
  EXPECT_LT(used, 4 * 1048576);
  EXPECT_EQ(runtime->runtime(idle.id()).capacityUsedBytes, 1000) << "hidden items are left out";

  // A live measurement of a path whose tmpfs is gone is the folder's content, not the disk's figure.
  EXPECT_EQ(frontend::measureVolumeUsage(folder, true), 1000);
}

TEST(UsageQueueTest, TheMeasurementQueueRunsAtALoweredPriority) {
  const auto queue = VolumesUsageWatcher::makeMeasurementQueue();
  std::promise<int> nice;
  // On Linux the nice value belongs to the thread, so the thread id is asked for, inside the job
  // and outside it. A larger value means a lower priority, and get() waits until the job has run.
  queue->submit([&] { nice.set_value(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))); });
  const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  EXPECT_GT(nice.get_future().get(), own);
}

}  // namespace
}  // namespace tolvane::app
