#pragma once

#include <QUrl>

namespace tolvane::app {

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

}  // namespace tolvane::app
