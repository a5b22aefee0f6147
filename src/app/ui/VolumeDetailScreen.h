#pragma once

#include "app/ui/FittingScrollArea.h"
#include "app/ui/VolumeDetailPane.h"

#include <QObject>
#include <QWidget>

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual.
#ifndef Q_MOC_RUN
#include "app/ui/UiContext.h"
#include "async/Connection.h"
#include "core/model/RemoteVolumeConfiguration.h"
#include "core/model/Volume.h"
#include "usecases/VolumeRuntimeStore.h"
#endif

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QGraphicsOpacityEffect;

namespace tolvane::app {

class Confirmation;
class UrlOpener;
class VolumeCapacitySection;
class VolumeDetailFooter;
class VolumeDetailHeader;
class VolumeDetailScreenModel;
class VolumeOptionsSection;

// The detail pane of the main window for the selected volume: header, usage and options in one
// scrolling column over the footer with "Discard" and "Apply". A view of a VolumeDetailScreenModel;
// while the screen is locked (an apply runs, the volume is mounting, unmounting or saving) the
// column and the footer are disabled and drawn at 60 %. Escape discards and Return applies, unless
// the name field, a field of the remote form or the size popover has the keys.
class VolumeDetailScreen : public VolumeDetailPane {
  Q_OBJECT

 public:
  // Over the app's context (its runtime store and preferences are required; the confirmation and
  // the opener are the desktop's when it has none), for the pane's volume: the volume as stored, the
  // other volumes' names, and the handler that stores an applied volume (false: it refused and said
  // why). It matches VolumeDetailPaneFactory.
  VolumeDetailScreen(std::shared_ptr<const UiContext> context, VolumeDetailContext pane, QWidget* parent = nullptr);
  ~VolumeDetailScreen() override;

  [[nodiscard]] VolumeDetailScreenModel& model() const { return *model_; }
  [[nodiscard]] const std::shared_ptr<VolumeDetailScreenModel>& sharedModel() const { return model_; }
  [[nodiscard]] VolumeDetailHeader* header() const { return header_; }
  [[nodiscard]] VolumeCapacitySection* capacitySection() const { return capacity_; }
  [[nodiscard]] VolumeOptionsSection* optionsSection() const { return options_; }
  [[nodiscard]] VolumeDetailFooter* footer() const { return footer_; }
  [[nodiscard]] QWidget* column() const { return column_; }
  [[nodiscard]] QScrollArea* scrollArea() const { return scroll_; }
  // The dimming of the locked column (opacity 1.0 while unlocked).
  [[nodiscard]] QGraphicsOpacityEffect* dimming() const { return dimming_; }

 public Q_SLOTS:
  // The stored volume changed (an apply, a reload): a clean draft follows it, edits stay.
  void volumeChanged(const tolvane::Volume& stored) override;
  void existingNamesChanged(const std::vector<std::string>& names) override;
  // The main window's unsaved-changes flow chose to discard: the edits and the remote entry go.
  void resetToCommitted() override;

 public:
  [[nodiscard]] DetailPaneView view() const override;
  // The tab at once; the scroll position once the column's content has been laid out.
  void restoreView(const DetailPaneView& view) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render();
  void presentAlert();
  // Whether Escape or Return typed into `receiver` belongs to a control of the screen that uses it.
  [[nodiscard]] bool ownsFooterKeys(QObject* receiver) const;

  const std::shared_ptr<const UiContext> context_;
  std::shared_ptr<VolumeRuntimeStore> runtimeStore_;
  // The context's, else the desktop's own.
  std::shared_ptr<UrlOpener> urlOpener_;
  std::shared_ptr<Confirmation> confirmation_;
  std::shared_ptr<VolumeDetailScreenModel> model_;
  std::int64_t guardDiscardToken_ = 0;
  QWidget* column_ = nullptr;
  FittingScrollArea* scroll_ = nullptr;
  VolumeDetailHeader* header_ = nullptr;
  VolumeCapacitySection* capacity_ = nullptr;
  VolumeOptionsSection* options_ = nullptr;
  VolumeDetailFooter* footer_ = nullptr;
  QGraphicsOpacityEffect* dimming_ = nullptr;
  // A restored scroll position the column cannot reach yet (its content is still being laid out).
  std::optional<int> pendingScroll_;
  VolumeRuntimeStore::Observation runtimeObservation_;
  // Last: disconnected before anything they call into goes away.
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
