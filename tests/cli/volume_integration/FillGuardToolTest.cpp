// The built tool finds a volume whose fill was cut off, but at its path something else is mounted
// now (the user took the RAM disk down and mounted another file system there): the fill is not
// completed into it, the tool says so, and the marker stays for a mount over the volume's own. Root
// knows its volume by the file system it mounted: the other one is not taken for it at all, and the
// mount is refused over it.
#include "VolumeToolFixture.h"
#include "core/persistence/JSONFileStore.h"
#include "core/persistence/PendingSyncMarker.h"
#include "platform/MountPointProbe.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>

namespace tolvane::test {
namespace {

TEST_F(VolumeTool, AFillIsNeverCompletedIntoSomethingElseMountedAtThePath) {
  const fs::path folder = folderWithContent("Work");
  ASSERT_EQ(tool({"create", folder.string(), "--size", "32MB"}).status, 0);
  ASSERT_EQ(tool({"unmount", folder.string()}).status, 0);
  fs::path container;
  for (const auto& entry : fs::directory_iterator(data() / "sync")) {
    if (entry.path().extension() == ".noindex") container = entry.path();
  }
  ASSERT_FALSE(container.empty());

  // A fill that was cut off, and in place of the volume's RAM disk a tmpfs of another kind.
  const fs::path marker = container / "fill-pending.json";
  JSONFileStore<PendingSyncMarker>().write(
      PendingSyncMarker(Uuid::random(), registered().at(0).id(), "Work", PendingSyncMarker::Sync::fillVolume,
                        PendingSyncMarker::Trigger::mount,
                        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), std::nullopt),
      marker);
  ASSERT_EQ(::mount("elsewhere", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0700"), 0);
  writeFile(folder / "theirs.txt", "not the volume's");

  const ProcessOutput mounted = tool({"mount", folder.string()});
  EXPECT_NE(mounted.status, 0);
  const std::string refusal = ::geteuid() == 0
                                  ? "Cannot mount: " + folder.string() + " is already in use as a mount point"
                                  : "Something else than the volume's RAM disk is mounted at " + folder.string();
  EXPECT_NE(mounted.err.find(refusal), std::string::npos) << mounted.err;
  EXPECT_EQ(treeOf(folder), (Tree{{"theirs.txt", "file not the volume's"}}));
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace tolvane::test
