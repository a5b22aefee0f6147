#include "app/state/DroppedFolder.h"
#include "app/state/ErrorReporter.h"
#include "app/state/VolumeOngoingOperations.h"
#include "app/system/QtExecutor.h"
#include "app/system/SingleInstance.h"
#include "app/system/UnhandledExceptionLogging.h"
#include "app/ui/MainWindow.h"
#include "app/ui/Theme.h"

#include <QApplication>
#include <QDBusConnection>

#include <cstdio>
#include <memory>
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

  // One app per session: a later start hands its folder (or just "show yourself") to the running
  // one and ends here, before it builds anything.
  std::unique_ptr<tolvane::app::MainWindow> window;
  auto showMainWindow = [&window] {
    if (!window) return;
    window->show();
    window->raise();
    window->activateWindow();
    if (window->isVisible()) qInfo("Main window shown.");
  };
  auto operations = std::make_shared<tolvane::app::VolumeOngoingOperations>();
  auto errorReporter = std::make_shared<tolvane::app::ErrorReporter>();
  const tolvane::app::OpenedFolders openedFolders{operations, errorReporter, showMainWindow, {}};
  auto openFolders = [&openedFolders, &executor](const std::vector<std::string>& paths) {
    openedFolders.handle(paths, executor);
  };
  const auto requestLogging = operations->pendingNewDiskRequest.observe([](const auto& request) {
    if (request && request->source == tolvane::app::PendingNewDiskRequest::Source::drop &&
        request->prefilledMountPath) {
      qInfo("New-volume request for the folder %s.", request->prefilledMountPath->c_str());
    }
  });
  tolvane::app::SingleInstance instance(QDBusConnection::sessionBus(), {showMainWindow, openFolders});
  const QStringList openedUris = tolvane::app::SingleInstance::urisFromArguments(QApplication::arguments().mid(1));
  switch (instance.claim(openedUris)) {
    case tolvane::app::SingleInstance::Role::handedOver: return 0;
    case tolvane::app::SingleInstance::Role::handOverFailed: return 1;
    case tolvane::app::SingleInstance::Role::primary:
    case tolvane::app::SingleInstance::Role::alone: break;
  }

  window = std::make_unique<tolvane::app::MainWindow>();
  window->show();
  // A folder given to the first start is opened as one handed over later would be.
  if (!openedUris.isEmpty()) openFolders(tolvane::app::SingleInstance::localPaths(openedUris));
  return QApplication::exec();
}
