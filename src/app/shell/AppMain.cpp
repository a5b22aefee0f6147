#include "app/shell/AppMain.h"

#include "app/shell/AppBootstrapper.h"
#include "app/system/QtExecutor.h"
#include "app/system/UnhandledExceptionLogging.h"
#include "app/ui/Theme.h"

#include <QApplication>

#include <cstdio>
#include <string>

namespace tolvane::app {

int runApp(int argc, char** argv, std::string_view version) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("Tolvane %s\n", std::string(version).c_str());
      return 0;
    }
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tolvane"));
  QApplication::setApplicationVersion(QString::fromUtf8(version.data(), static_cast<qsizetype>(version.size())));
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

}  // namespace tolvane::app
