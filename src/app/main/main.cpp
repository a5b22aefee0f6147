#include "app/state/AppDelegate.h"
#include "app/state/WindowSurfacing.h"
#include "app/system/LogindInhibitor.h"
#include "app/system/QtExecutor.h"
#include "app/system/QuitGate.h"
#include "app/system/TerminationSignals.h"
#include "app/system/UnhandledExceptionLogging.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowCloseGuard.h"
#include "app/ui/Theme.h"
#include "app/ui/WindowRegistry.h"
#include "app/ui/WindowSurfacer.h"

#include <QAction>
#include <QApplication>
#include <QTimer>

#include <cstdio>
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
  windows.open(WindowRegistry::kMainWindowId);
  QTimer::singleShot(0, &application, [&delegate] { delegate.didFinishLaunching(); });
  return QApplication::exec();
}
