#pragma once

// A main window over a store and the shared state it needs, each a test double or an in-memory stand-in:
// the suites that drive the whole window start from baseContext(), add what they test and build.
#include "app/support/AppDoubles.h"
#include "app/system/QtExecutor.h"
#include "app/ui/MainWindow.h"
#include "core/persistence/InMemoryVolumeRepository.h"
#include "frontend/FrontEndWiring.h"
#include "support/TempDir.h"
#include "support/doubles/FakeSyncScheduler.h"
#include "support/doubles/RecordingErrorReporter.h"
#include "support/doubles/RecordingLifecycleReporter.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::test {

class MainWindowHarness : public ::testing::Test {
 protected:
  // How show() treats activation: not asked for, asked for but not needed, or needed.
  enum class Activation { none, awaited, required };

  // Fills the store from the repository given.
  void load(std::shared_ptr<frontend::VolumeRepository> from) {
    repository = std::move(from);
    store = std::make_shared<app::VolumeStore>(repository->load(), repository);
  }
  void load(std::vector<Volume> volumes) { load(frontend::inMemoryRepository(std::move(volumes))); }

  // The context every one of these windows gets; call load() first.
  [[nodiscard]] std::shared_ptr<app::UiContext> baseContext() {
    auto context = std::make_shared<app::UiContext>(executor);
    context->store = store;
    context->selection = selection;
    context->operations = operations;
    context->runtimeStore = runtimeStore;
    context->scheduler = scheduler;
    context->errorReporting = errors;
    context->lifecycle = frontend::mountedReportingOver(lifecycle);
    context->captureBookmark = [](const std::string&) { return std::optional<std::string>(); };
    context->defaults = defaults;
    return context;
  }

  // Shows the window and waits until it is exposed, then runs the given turns of the event loop (the
  // sidebar's width settles one turn after the first layout).
  bool show(Activation activation = Activation::awaited, int turns = 2) {
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return false;
    if (activation != Activation::none) {
      QApplication::setActiveWindow(window.get());
      if (!QTest::qWaitForWindowActive(window.get()) && activation == Activation::required) return false;
    }
    for (int turn = 0; turn < turns; ++turn) QApplication::processEvents();
    return true;
  }

  Volume alpha{Uuid::random(), {64, SizeUnit::MB}, "/srv/alpha", "Alpha"};
  Volume beta{Uuid::random(), {128, SizeUnit::MB}, "/srv/beta", "Beta"};
  app::QtExecutor executor;
  TempDir folder{"main-window"};
  std::shared_ptr<app::AppDefaults> defaults =
      std::make_shared<app::AppDefaults>(frontend::PreferencesFile(folder.path() / "preferences.json"));
  std::shared_ptr<frontend::VolumeRepository> repository;
  std::shared_ptr<app::VolumeStore> store;
  std::shared_ptr<app::VolumeSelectionState> selection = std::make_shared<app::VolumeSelectionState>();
  std::shared_ptr<app::VolumeOngoingOperations> operations = std::make_shared<app::VolumeOngoingOperations>();
  std::shared_ptr<VolumeRuntimeStore> runtimeStore = std::make_shared<VolumeRuntimeStore>();
  std::shared_ptr<FakeSyncScheduler> scheduler = std::make_shared<FakeSyncScheduler>();
  std::shared_ptr<RecordingErrorReporter> errors = std::make_shared<RecordingErrorReporter>();
  std::shared_ptr<RecordingLifecycleReporter> lifecycle = std::make_shared<RecordingLifecycleReporter>();
  // Declared last so it goes first; a fixture whose own members the window points at resets it in
  // its destructor.
  std::unique_ptr<app::MainWindow> window;
};

}  // namespace tolvane::test
