// Root's volumes are found by the file system mounted for them, not by their path: on every road
// that saves, unmounts, deletes or mounts, what the locator says decides, and a volume whose path
// leads elsewhere now is left exactly as it is.
#include "support/FlowFixture.h"

#include "core/errors/UnmountError.h"

#include <fstream>
#include <memory>

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;
using Place = UseCaseSupport::VolumePlace;
using Step = UnmountError::NotAtItsPath::Step;

enum class Road { unmount, unmountForQuit, deleteWithSavedData, deleteWithFolder, mount };

std::string roadName(Road road) {
  switch (road) {
    case Road::unmount: return "unmount";
    case Road::unmountForQuit: return "unmount for quit";
    case Road::deleteWithSavedData: return "delete with saved data";
    case Road::deleteWithFolder: return "delete with the folder";
    case Road::mount: return "mount";
  }
  return "?";
}

// Runs the road to its end on virtual time; its outcome as a word ("true"/"false" for a mount).
std::string runRoad(Flow& f, Road road, const Volume& volume) {
  std::string outcome = "<not ready>";
  switch (road) {
    case Road::unmount:
    case Road::unmountForQuit: {
      auto useCase = f.unmountUseCase();
      auto task = startOn(f.executor, [&] {
        return road == Road::unmount ? useCase.unmount(volume, false) : useCase.unmountForQuit(volume.id());
      });
      f.executor.runUntilIdle();
      if (task.isReady()) outcome = std::string(caseName(task.result().kind));
      break;
    }
    case Road::deleteWithSavedData:
    case Road::deleteWithFolder: {
      auto useCase = f.deleteUseCase();
      auto task = startOn(f.executor, [&] {
        return road == Road::deleteWithSavedData ? useCase.withSavedData(volume) : useCase.withFolderToDelete(volume);
      });
      f.executor.runUntilIdle();
      if (task.isReady())
        outcome = task.result() == DeleteVolumeOutcome::deleted ? "deleted"
                  : task.result() == DeleteVolumeOutcome::kept  ? "kept"
                                                                : "other";
      break;
    }
    case Road::mount: {
      auto useCase = f.mountUseCase();
      auto task = startOn(f.executor, [&] { return useCase.mount(volume, false); });
      f.executor.runUntilIdle();
      if (task.isReady()) outcome = task.result() ? "true" : "false";
      break;
    }
  }
  return outcome;
}

// A locator answering what `place` holds now, counting the questions.
struct ScriptedLocator {
  std::shared_ptr<Place> place = std::make_shared<Place>();
  std::shared_ptr<int> asked = std::make_shared<int>(0);

  UseCaseSupport::VolumeLocator function() const {
    return [place = place, asked = asked](const Volume&) {
      ++*asked;
      return *place;
    };
  }
};

// A volume with a file in its folder, registered; `known` mounted in the runtime.
Volume volumeWithNote(Flow& f, bool known) {
  const Volume volume = f.registered("Work", false);
  std::ofstream(fs::path(volume.mountPath()) / "note.txt") << "keep me";
  if (known) f.runtime->update(volume.id(), [](VolumeRuntime& r) { r.mountState = MountState::mounted(); });
  return volume;
}

struct LeftAloneRow {
  Road road;
  Step step;
  std::string label;
  std::string outcome;
  bool silent;
  // What the scheduler is told, "<id>" standing for the volume's id.
  std::vector<std::string> scheduling;
};

void checkLeftAlone(const LeftAloneRow& row, const std::optional<std::string>& where) {
  Flow f;
  // A mount known to the app, except on the mount road (a launch that finds it).
  const Volume volume = volumeWithNote(f, row.road != Road::mount);
  // What the path leads to now is a mount point too: only the locator tells it is not the volume.
  f.foreignMounts->add(volume.mountPath());
  ScriptedLocator locator;
  *locator.place = Place{Place::Kind::elsewhere, where};
  f.locate = locator.function();

  EXPECT_EQ(runRoad(f, row.road, volume), row.outcome);
  EXPECT_GT(*locator.asked, 0);

  // Nothing saved, copied back, unmounted, mounted or filled.
  EXPECT_TRUE(f.workflows.recorded().empty());
  EXPECT_TRUE(f.backend->calls().empty());
  EXPECT_TRUE(f.lifecycle->calls.empty());
  EXPECT_TRUE(f.lifecycle->mountPointsReady.empty());
  // Still known, unchanged, and shown mounted; the runtime never showed a transition.
  ASSERT_TRUE(f.stored(volume.id()).has_value());
  EXPECT_TRUE(*f.stored(volume.id()) == volume);
  EXPECT_TRUE(f.runtime->runtime(volume.id()).mountState.isMounted());
  for (const VolumeRuntime& state : f.runtime->history[volume.id()]) EXPECT_TRUE(state.mountState.isMounted());
  EXPECT_EQ(f.runtime->removals[volume.id()], 0);
  EXPECT_TRUE(fs::exists(fs::path(volume.mountPath()) / "note.txt"));
  EXPECT_TRUE(f.revealer->revealed.empty());
  EXPECT_TRUE(f.selection->selections.empty());
  std::vector<std::string> scheduling;
  for (std::string call : row.scheduling) {
    call.replace(call.find("<id>"), 4, volume.id().string());
    scheduling.push_back(call);
  }
  EXPECT_EQ(f.scheduler->calls, scheduling);
  EXPECT_EQ(f.claims->state(volume.id()).kind, ClaimState::Case::free);

  // One report, saying which step was left undone and where the volume is.
  ASSERT_EQ(f.reporter->reports.size(), 1u);
  EXPECT_EQ(caseOf(f.reporter->reports[0].error), "UnmountError.notAtItsPath");
  EXPECT_EQ(f.label(0), row.label);
  EXPECT_EQ(f.reporter->reports[0].silent, row.silent);
  try {
    std::rethrow_exception(f.reporter->reports[0].error);
  } catch (const UnmountError& error) {
    const auto* notThere = std::get_if<UnmountError::NotAtItsPath>(&error.value());
    ASSERT_NE(notThere, nullptr);
    EXPECT_EQ(notThere->step, row.step);
    EXPECT_EQ(notThere->name, volume.name());
    EXPECT_EQ(notThere->path, volume.mountPath());
    EXPECT_EQ(notThere->where, where);
    EXPECT_FALSE(notThere->gone);
  } catch (...) {
    ADD_FAILURE() << "not an UnmountError";
  }
}

// The path leads elsewhere now (a folder on the way was moved, something else mounted at the
// path): nothing is saved, unmounted, forgotten or mounted, the volume stays known and mounted,
// its periodic saves run again where the road stopped them, and one report says where it is.
TEST(VolumePlaceFlowTest, AVolumeWhosePathLeadsElsewhereIsLeftAsItIsOnEveryRoad) {
  const std::vector<LeftAloneRow> roads = {
      {Road::unmount,
       Step::unmount,
       "Unmounting volume",
       "failed",
       false,
       {"unschedule <id>", "awaitRunningSync <id>", "schedule <id>"}},
      {Road::unmountForQuit,
       Step::unmount,
       "Unmounting volume",
       "failed",
       true,
       {"unschedule <id>", "awaitRunningSync <id>", "schedule <id>"}},
      {Road::deleteWithSavedData,
       Step::remove,
       "Unmounting volume before deleting folder",
       "kept",
       false,
       {"cancel <id>", "schedule <id>"}},
      {Road::deleteWithFolder,
       Step::remove,
       "Unmounting volume before deleting folder",
       "kept",
       false,
       {"cancel <id>", "schedule <id>"}},
      // A mount stops no periodic save.
      {Road::mount, Step::mount, "Mounting volume", "false", false, {}},
  };
  const std::vector<std::optional<std::string>> wheres = {"/srv/moved/Work", std::nullopt};
  for (const LeftAloneRow& row : roads) {
    for (const auto& where : wheres) {
      SCOPED_TRACE(roadName(row.road) + ", " + (where ? "mounted at " + *where : "where unknown"));
      checkLeftAlone(row, where);
    }
  }
}

// The locator decides, not the mount point test on the path: a volume it finds nowhere is not
// mounted though something is mounted at its path, and one it finds at its path is mounted
// though the path test sees nothing.
TEST(VolumePlaceFlowTest, TheLocatorDecidesWhetherTheVolumeIsMounted) {
  struct Row {
    Road road;
    Place::Kind place;
    std::string outcome;
    std::vector<std::string> workflowCalls;
    std::vector<std::string> backendCalls;  // "<path>" standing for the volume's path
    bool registeredAfter;
    bool folderAfter;
    bool reported = false;
  };
  const std::vector<Row> rows = {
      // Found nowhere, something else mounted at the path: the roads of a volume that is not
      // mounted, but no delete empties or writes into what is mounted there.
      {Road::unmount, Place::Kind::notMounted, "notMounted", {}, {}, true, true},
      {Road::unmountForQuit, Place::Kind::notMounted, "notMounted", {}, {}, true, true},
      {Road::deleteWithSavedData, Place::Kind::notMounted, "kept", {}, {}, true, true, true},
      {Road::deleteWithFolder, Place::Kind::notMounted, "kept", {}, {}, true, true, true},
      // Found at its path, the path test seeing nothing there and the app not knowing it mounted.
      {Road::unmount, Place::Kind::atItsPath, "saved", {"upload", "copy back"}, {"unmount <path>"}, true, true},
      {Road::unmountForQuit, Place::Kind::atItsPath, "saved", {"upload", "copy back"}, {"unmount <path>"}, true, true},
      {Road::deleteWithSavedData,
       Place::Kind::atItsPath,
       "deleted",
       {"upload", "copy back"},
       {"unmount <path>"},
       false,
       true},
      {Road::deleteWithFolder, Place::Kind::atItsPath, "deleted", {}, {"unmount <path>"}, false, false},
      {Road::mount, Place::Kind::atItsPath, "true", {}, {}, true, true},
  };
  for (const Row& row : rows) {
    const bool found = row.place == Place::Kind::atItsPath;
    SCOPED_TRACE(roadName(row.road) + (found ? ", found at its path" : ", found nowhere"));
    Flow f;
    const Volume volume = volumeWithNote(f, false);
    if (!found) f.foreignMounts->add(volume.mountPath());
    ScriptedLocator locator;
    *locator.place = Place{row.place, std::nullopt};
    f.locate = locator.function();
    // Once unmounted, the volume is found nowhere.
    f.backend->onUnmount = [place = locator.place](const Volume&) { *place = Place{}; };

    EXPECT_EQ(runRoad(f, row.road, volume), row.outcome);
    EXPECT_EQ(f.workflows.recorded(), row.workflowCalls);
    std::vector<std::string> backendCalls;
    for (std::string call : row.backendCalls) {
      call.replace(call.find("<path>"), 6, volume.mountPath());
      backendCalls.push_back(call);
    }
    EXPECT_EQ(f.backend->calls(), backendCalls);
    if (row.reported) {
      ASSERT_EQ(f.reporter->reports.size(), 1u);
      EXPECT_NE(f.reporter->message(0).find("something else than the volume's RAM disk is mounted at \"" +
                                            volume.mountPath() + "\""),
                std::string::npos)
          << f.reporter->message(0);
    } else {
      EXPECT_TRUE(f.reporter->reports.empty());
    }
    EXPECT_EQ(f.stored(volume.id()).has_value(), row.registeredAfter);
    EXPECT_EQ(fs::exists(fs::path(volume.mountPath()) / "note.txt"), row.folderAfter);
    if (row.registeredAfter) {
      // Only the mount road ends with the volume mounted.
      EXPECT_EQ(f.runtime->runtime(volume.id()).mountState.isMounted(), row.road == Road::mount);
    }
  }
}

}  // namespace
}  // namespace tolvane::test
