#pragma once

#ifndef Q_MOC_RUN
#include "app/state/LinkOpening.h"
#endif

#include <QUrl>

#include <string>
#include <string_view>

namespace tolvane::app {

class UiContext;

// Opens a web link or a local file in the user's default application. A port, so views are
// tested with a recording fake.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // False when no application could take it.
  virtual bool open(const QUrl& url) = 0;
};

// The desktop's handler (QDesktopServices: xdg-open and the portals on Linux).
class DesktopUrlOpener final : public UrlOpener {
 public:
  bool open(const QUrl& url) override;
};

// `opener` as the app's state hands it addresses (LinkOpening): an address that is no valid URL
// opens nothing. Used at once; it keeps `opener` by reference.
[[nodiscard]] LinkOpening::Opener addressOpener(UrlOpener& opener);

// Opens a link of the window's items through the context's opener; one that opens nothing is logged
// and said in the main window (its alerts). Without an opener nothing happens (the items are then
// disabled).
void openLink(const UiContext& context, const std::string& address, std::string_view page);
// The context's feedback page, given the analytics identifier its surfaces know (feedbackPageUrl).
void openFeedbackPage(const UiContext& context);

}  // namespace tolvane::app
