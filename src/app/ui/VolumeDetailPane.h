#pragma once

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual.
#ifndef Q_MOC_RUN
#include "core/model/RemoteVolumeConfiguration.h"
#include "core/model/Volume.h"
#include "util/Uuid.h"
#endif

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {

// What the main window gives the detail screen of the selected volume when it builds it.
struct VolumeDetailContext {
  // The selected volume as stored.
  Volume volume;
  // The names of the other stored volumes, in store order.
  std::vector<std::string> existingNames;
  // The form's Apply: stores the edited volume; false when it was refused (a name another volume
  // has; the user was told) or the volume is gone, and the form then stays dirty.
  std::function<bool(const Volume& draft)> onUpdate;
  // Moves the selection as the sidebar does (held back while the form is dirty).
  std::function<void(std::optional<Uuid>)> select;
};

// Where the user left the screen of one volume: the options tab (0: Normal, 1: Advanced) and how far
// the column was scrolled. The window keeps it per volume while it runs, so a volume selected again
// shows as it was left, as one screen kept for it would.
struct DetailPaneView {
  int tab = 0;
  int scroll = 0;

  friend bool operator==(const DetailPaneView&, const DetailPaneView&) = default;
};

// The detail screen of one volume, as the main window hosts it. The window builds one per selected
// volume (a new one when another volume is selected), tells it of changes to the stored volume and
// to the other names, and resets it when the user discards the edits; the screen reports its
// state through the three signals whenever it changes. All on the GUI thread.
class VolumeDetailPane : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

  // The stored copy of the shown volume changed: a clean form follows it, a dirty one keeps the
  // user's edits.
  virtual void volumeChanged(const Volume& stored) = 0;
  virtual void existingNamesChanged(const std::vector<std::string>& names) = 0;
  // The edits were discarded: back to the stored volume, no pending remote.
  virtual void resetToCommitted() = 0;
  // The view as the user left it, and putting it back on a new pane of the same volume.
  [[nodiscard]] virtual DetailPaneView view() const { return {}; }
  virtual void restoreView(const DetailPaneView& view) { (void)view; }

 Q_SIGNALS:
  // The edited copy differs from the stored volume.
  void dirtyChanged(bool dirty);
  void draftChanged(const std::optional<tolvane::Volume>& draft);
  // A remote the form validated (and created) that is not saved with the volume yet.
  void pendingRemoteChanged(const std::optional<tolvane::RemoteVolumeConfiguration>& configuration);
};

class UiContext;

// Builds the detail screen of one volume over the app's context.
using VolumeDetailPaneFactory = std::function<VolumeDetailPane*(std::shared_ptr<const UiContext> context,
                                                                VolumeDetailContext pane, QWidget* parent)>;

}  // namespace tolvane::app
