/*
 * Checks that the sheet for a new volume refuses a folder that already has a real tmpfs on it and
 * accepts a plain one, with the live folder probes in place of fakes.
 */
#include "app/state/NewVolumeSheetModel.h"

#include "async/ManualExecutor.h"
#include "usecases/integration/MountFixture.h"

#include <gtest/gtest.h>

namespace tolvane::app {
namespace {

class MountFolderCheckTest : public test::MountFixture {
 protected:
  std::shared_ptr<NewVolumeSheetModel> open(const std::filesystem::path& folder) {
    auto context = std::make_shared<AppContext>(executor);
    context->physicalMemoryBytes = 16ULL << 30;
    auto model = NewVolumeSheetModel::make(context, {}, folder.string(), {}, {}, MountFolderProbes::live());
    // The folder check may finish in posted jobs, so they are run before a test reads the model's
    // error.
    executor.runUntilIdle();
    return model;
  }

  async::ManualExecutor executor;
};

TEST_F(MountFolderCheckTest, AFolderWithATmpfsOnItIsAlreadyAMountPoint) {
  mountTmpfs(root / "mounted", "newvolume-test");
  const auto model = open(root / "mounted");
  EXPECT_EQ(model->mountPathError(), "Already in use as a mount point.");
  EXPECT_FALSE(model->canCreate());

  // A plain folder beside it passes.
  std::filesystem::create_directories(root / "plain");
  EXPECT_EQ(open(root / "plain")->mountPathError(), std::nullopt);
}

}  // namespace
}  // namespace tolvane::app
