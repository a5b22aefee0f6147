#include "app/ui/FullDiskAccessHelp.h"

#include <QString>
#include <QUrl>

namespace tolvane::app {

void openFullDiskAccessSettings(UrlOpener& opener, const std::vector<std::string>& links) {
  FullDiskAccessSettings::open(
      [&opener](const std::string& link) { return opener.open(QUrl(QString::fromStdString(link), QUrl::StrictMode)); },
      links);
}

}  // namespace tolvane::app
