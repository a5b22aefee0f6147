#pragma once

#include "app/state/ObservableValue.h"
#include "app/state/SizeEditorModel.h"
#include "core/model/Volume.h"
#include "core/model/VolumeCapacity.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {

class VolumeOptionsViewModel;

// How full a volume is, as the detail screen's usage section shows it.
struct CapacityUsage {
  std::int64_t usedBytes = 0;   // measured on the mounted volume (may exceed the total)
  std::int64_t totalBytes = 0;  // the stored size in bytes; 0 or less: not known
  bool measured = true;         // false until the used space has been measured: it reads "----"

  bool operator==(const CapacityUsage&) const = default;
};

// The state of the detail screen's usage section: the total, the bar with its marker and label,
// and the size popover with its warning. The popover edits only the draft's size: its apply button
// keeps the edited size (the screen's apply request decides), every other closing puts the
// committed size back. Main executor.
class VolumeCapacitySectionModel {
 public:
  // `physicalMemoryBytes` and `localeName` are the size editor's (its maximum and its captions).
  VolumeCapacitySectionModel(std::shared_ptr<VolumeOptionsViewModel> editor, std::uint64_t physicalMemoryBytes,
                             std::string localeName);
  VolumeCapacitySectionModel(const VolumeCapacitySectionModel&) = delete;
  VolumeCapacitySectionModel& operator=(const VolumeCapacitySectionModel&) = delete;

  // The capacity the texts scale by (clamped: 0 <= used <= total).
  [[nodiscard]] static VolumeCapacity capacityOf(const CapacityUsage& usage);
  // "Total: 512 MB"; the configured size when the total is not known.
  [[nodiscard]] static std::string totalText(const CapacityUsage& usage, const VolumeSize& configured);
  // The used bytes in the total's unit, unclamped; "N/A" when the total is not known.
  [[nodiscard]] static std::string usedText(const CapacityUsage& usage);
  // used ÷ total, unclamped; 0 when the total is not known.
  [[nodiscard]] static double fraction(const CapacityUsage& usage);
  // The width of the bar's fill: the fraction clamped to 0…1 of the bar.
  [[nodiscard]] static double fillWidth(double fraction, double barWidth);
  // Where an element `elementWidth` wide starts under the bar so that it is centred under the fill's
  // end without sticking out at either end.
  [[nodiscard]] static double markerOffset(double fraction, double barWidth, double elementWidth);
  // "Less than current usage (…). The volume must be resized to at least … to be remounted.", while
  // `draftMB` would not hold the used bytes; none otherwise.
  [[nodiscard]] static std::optional<std::string> minimumSizeWarning(const CapacityUsage& usage, std::int64_t draftMB);

  // The screen's apply request, called by the popover's apply button.
  void setOnApply(std::function<void()> onApply) { onApply_ = std::move(onApply); }

  ObservableValue<CapacityUsage> usage{CapacityUsage{}};
  // The size popover is open.
  ObservableValue<bool> showingSizeEditor{false};

  [[nodiscard]] std::string totalText() const;
  [[nodiscard]] std::string usedText() const { return usedText(usage.get()); }
  [[nodiscard]] double fraction() const { return fraction(usage.get()); }
  [[nodiscard]] std::optional<std::string> minimumSizeWarning() const;
  [[nodiscard]] bool isBelowUsage() const { return minimumSizeWarning().has_value(); }
  // The draft differs from the committed volume and the edited size is acceptable.
  [[nodiscard]] bool isApplyEnabled() const;

  // The size editor in the popover; it edits the draft's size.
  [[nodiscard]] const std::shared_ptr<SizeEditorModel>& sizeEditor() const { return sizeEditor_; }
  [[nodiscard]] VolumeOptionsViewModel& editor() const { return *editor_; }

  // The total button: opens or closes the popover (closing it this way restores the size).
  void toggleSizeEditor();
  // The popover's apply button: keeps the edited size, asks the screen to apply, closes.
  void applySizeEdit();
  // The cancel button, an outside click, Escape: closes and restores the committed size.
  void dismissSizeEditor();

 private:
  void setShowing(bool showing);

  std::shared_ptr<VolumeOptionsViewModel> editor_;
  std::shared_ptr<SizeEditorModel> sizeEditor_;
  std::function<void()> onApply_;
  bool didApply_ = false;
  VolumeSize committedSize_;
  // Last: disconnected before the rest goes.
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
