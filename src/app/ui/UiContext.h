#pragma once

#include "app/state/AppContext.h"
#include "app/ui/VolumeDetailPane.h"

#include <memory>

namespace tolvane::app {

class Confirmation;
class FolderPicker;
class UrlOpener;

// The app context as the widgets get it: the app-wide services of AppContext, and the Qt-side
// ports the views go through (links and files opened in the desktop's applications, questions
// asked as sheets, folders picked) and how a volume's detail screen is built. The shell builds the
// one instance; the models of app/state see the same object as their AppContext.
class UiContext final : public AppContext {
 public:
  using AppContext::AppContext;

  // Opens links and files; none: the help links are disabled, and a folder opens with the desktop's
  // handler.
  std::shared_ptr<UrlOpener> urlOpener;
  // None: the app's message boxes.
  std::shared_ptr<Confirmation> confirmation;
  // None: the desktop's folder dialog.
  std::shared_ptr<FolderPicker> folderPicker;
  // Builds the detail screen of the selected volume (VolumeDetailScreen in the app); empty: a plain
  // stand-in.
  VolumeDetailPaneFactory detailPanes;
};

}  // namespace tolvane::app
