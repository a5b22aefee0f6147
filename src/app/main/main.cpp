#include "app/system/QtExecutor.h"
#include "app/system/UnhandledExceptionLogging.h"
#include "app/ui/MainWindow.h"
#include "app/ui/Theme.h"

#include <QApplication>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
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
  QApplication::setWindowIcon(tolvane::app::Theme::volumeIcon());

  tolvane::app::routeUnhandledExceptionsToLog();
  // The one main executor: the app's state, the use cases and their tasks run on it.
  tolvane::app::QtExecutor executor;

  tolvane::app::MainWindow window;
  window.show();
  return QApplication::exec();
}
