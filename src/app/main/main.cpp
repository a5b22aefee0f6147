#include "app/system/QtExecutor.h"
#include "app/system/UnhandledExceptionLogging.h"
#include "app/ui/AppBootstrapper.h"
#include "app/ui/Theme.h"

#include <QApplication>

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
  AppBootstrapper app(executor, AppBootstrapper::Inputs::forProcess(QApplication::arguments().mid(1)));
  if (const auto code = app.exitCode()) return *code;
  app.start();
  return QApplication::exec();
}
