#include "app/state/AppDelegate.h"
#include "app/state/DroppedFolder.h"
#include "app/state/ErrorReporter.h"
#include "app/state/VolumeOngoingOperations.h"
#include "app/state/WindowSurfacing.h"
#include "app/system/LogindInhibitor.h"
#include "app/system/QtExecutor.h"
#include "app/system/QuitGate.h"
#include "app/system/SingleInstance.h"
#include "app/system/TerminationSignals.h"
#include "app/system/UnhandledExceptionLogging.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowCloseGuard.h"
#include "app/ui/Theme.h"
#include "app/ui/WindowRegistry.h"
#include "app/ui/WindowSurfacer.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

int main(int argc, char** argv) {
  using namespace tolvane::app;
  // Answered before Qt starts, so it needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("Tolvane %s\n", TOLVANE_VERSION);
      return 0;
    }
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tolvane"));
  QApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("Tolvane"));
  QApplication::setWindowIcon(Theme::volumeIcon());
  // Every way of ending goes through the quit gate, the last window closing too.
  QApplication::setQuitOnLastWindowClosed(false);

  routeUnhandledExceptionsToLog();
  // The one main executor: the app's state, the use cases and their tasks run on it.
  QtExecutor executor;

  // One app per session: a later start hands its folder (or just "show yourself") to the running
  // one and ends here, before it builds anything. Showing the window is set once the window
  // registry exists; until then there is nothing to show.
  std::function<void()> showMainWindow = [] {};
  auto operations = std::make_shared<tolvane::app::VolumeOngoingOperations>();
  auto errorReporter = std::make_shared<tolvane::app::ErrorReporter>();
  const tolvane::app::OpenedFolders openedFolders{
      operations, errorReporter, [&showMainWindow] { showMainWindow(); }, {}};
  auto openFolders = [&openedFolders, &executor](const std::vector<std::string>& paths) {
    openedFolders.handle(paths, executor);
  };
  const auto requestLogging = operations->pendingNewDiskRequest.observe([](const auto& request) {
    if (request && request->source == tolvane::app::PendingNewDiskRequest::Source::drop &&
        request->prefilledMountPath) {
      qInfo("New-volume request for the folder %s.", request->prefilledMountPath->c_str());
    }
  });
  tolvane::app::SingleInstance instance(QDBusConnection::sessionBus(),
                                        {[&showMainWindow] { showMainWindow(); }, openFolders});
  const QStringList openedUris = tolvane::app::SingleInstance::urisFromArguments(QApplication::arguments().mid(1));
  switch (instance.claim(openedUris)) {
    case tolvane::app::SingleInstance::Role::handedOver: return 0;
    case tolvane::app::SingleInstance::Role::handOverFailed: return 1;
    case tolvane::app::SingleInstance::Role::primary:
    case tolvane::app::SingleInstance::Role::alone: break;
  }

  AppDelegate delegate(executor);
  QuitGate gate(delegate);
  delegate.requestTerminate = [&gate] { gate.requestTermination(QuitGate::Road::mainWindowClosed); };
  delegate.isMainWindowVisible = [] { return hasVisibleMainWindow(); };

  TerminationSignals terminationSignals;
  QObject::connect(&terminationSignals, &TerminationSignals::received, &gate,
                   [&gate](int) { gate.requestTermination(QuitGate::Road::signal); });
  gate.watchSessionEnd();
  QObject::connect(&application, &QGuiApplication::lastWindowClosed, &gate, [&gate, &delegate] {
    if (delegate.shouldTerminateAfterLastWindowClosed()) gate.requestTermination(QuitGate::Road::lastWindowClosed);
  });

  LogindInhibitor inhibitor;
  QObject::connect(&inhibitor, &LogindInhibitor::shutdownStarting, &gate,
                   [&gate] { gate.requestTermination(QuitGate::Road::shutdown); });

  WindowRegistry windows;
  ActivationPolicyState policy([] {
    if (QWidget* window = findMainWindow()) bringForward(*window);
  });
  delegate.applyActivationPolicy = [&policy](bool menuBarMode) { policy.update(menuBarMode, hasVisibleMainWindow()); };
  WindowSurfacer surfacer(windows, executor, policy);
  delegate.openMainWindowForQuit = [&surfacer] { surfacer.openMainWindowForQuit(); };
  delegate.openMainWindow = [&surfacer] { surfacer.openMainWindow(); };
  delegate.activateApplication = [&surfacer] { surfacer.openMainWindow(); };

  MainWindowCloseGuard closeGuard(delegate, gate);
  windows.registerWindow(WindowRegistry::kMainWindowId, [&closeGuard, &gate] {
    auto* window = new MainWindow;
    closeGuard.install(*window);
    // Quit goes through the gate: QApplication::quit would first ask the windows to close.
    QObject::disconnect(window->quitAction(), &QAction::triggered, qApp, nullptr);
    QObject::connect(window->quitAction(), &QAction::triggered, &gate,
                     [&gate] { gate.requestTermination(QuitGate::Road::quitAction); });
    return window;
  });
  showMainWindow = [&surfacer] {
    surfacer.openMainWindow();
    if (QWidget* window = findMainWindow(); window != nullptr && window->isVisible()) qInfo("Main window shown.");
  };
  windows.open(WindowRegistry::kMainWindowId);
  // A folder given to the first start is opened as one handed over later would be.
  if (!openedUris.isEmpty()) openFolders(tolvane::app::SingleInstance::localPaths(openedUris));
  QTimer::singleShot(0, &application, [&delegate] { delegate.didFinishLaunching(); });
  return QApplication::exec();
}
