/*
 * Passes web addresses and other URLs to the desktop, with strict parsing first, so a malformed
 * address is turned down before any opener sees it.
 */
#include "app/ui/UrlOpener.h"

#include "app/state/AppSurfaces.h"
#include "app/ui/UiContext.h"
#include "app/ui/WindowSurfacer.h"

#include <QDesktopServices>

namespace tolvane::app {

bool DesktopUrlOpener::open(const QUrl& url) { return url.isValid() && QDesktopServices::openUrl(url); }

LinkOpening::Opener addressOpener(UrlOpener& opener) {
  return [&opener](const std::string& address) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    return url.isValid() && opener.open(url);
  };
}

void openLink(const UiContext& context, const std::string& address, std::string_view page) {
  if (!context.urlOpener) return;
  (void)LinkOpening::open(addressOpener(*context.urlOpener), address, page, context.errorAlerts);
}

// Does nothing without a configured survey link. Without surfaces the identifier is an empty
// string, and feedbackPageUrl still decides whether there is a page to open.
void openFeedbackPage(const UiContext& context) {
  if (!context.links.feedbackSurvey) return;
  const QString id =
      context.surfaces != nullptr ? QString::fromStdString(context.surfaces->analyticsDistinctId()) : QString();
  if (const auto url = feedbackPageUrl(QString::fromStdString(*context.links.feedbackSurvey), id)) {
    openLink(context, url->toString(QUrl::FullyEncoded).toStdString(), LinkOpening::kFeedbackPage);
  }
}

}  // namespace tolvane::app
