#include "app/ui/UrlOpener.h"

#include <QDesktopServices>

namespace tolvane::app {

bool DesktopUrlOpener::open(const QUrl& url) { return url.isValid() && QDesktopServices::openUrl(url); }

}  // namespace tolvane::app
