/*
 * Drives the usage section from two sources: the measured usage that the screen pushes in, and the
 * shared editor's draft and committed volume. The static functions turn a usage into texts and bar
 * geometry, and the members of the same names apply them to the current state. A size typed in the
 * popover flows into the draft at once, so closing has to decide whether it stays; setShowing
 * makes that decision from didApply_, which applySizeEdit sets.
 */
#include "app/state/VolumeCapacitySectionModel.h"

#include "app/state/VolumeBytes.h"
#include "app/state/VolumeOptionsViewModel.h"
#include "util/ByteCountFormat.h"

#include <algorithm>
#include <utility>

namespace tolvane::app {

VolumeCapacitySectionModel::VolumeCapacitySectionModel(std::shared_ptr<VolumeOptionsViewModel> editor,
                                                       std::uint64_t physicalMemoryBytes, std::string localeName)
    : editor_(std::move(editor)),
      sizeEditor_(std::make_shared<SizeEditorModel>(editor_->draft.get().size, physicalMemoryBytes,
                                                    std::move(localeName))),
      committedSize_(editor_->committedVolume.get().size) {
  // The editor and the draft's size follow each other; equal writes notify nobody, so this ends.
  connections_.push_back(sizeEditor_->observeSize([this](const VolumeSize& size) {
    // Without this check a size that came from the draft would be written straight back as a new
    // edit. Only the size is replaced in the copy, so other unsaved edits survive.
    if (editor_->draft.get().size == size) return;
    Volume edited = editor_->draft.get();
    edited.size = size;
    editor_->draft.set(std::move(edited));
  }));
  connections_.push_back(editor_->draft.observe([this](const Volume& draft) {
    if (sizeEditor_->size() != draft.size) sizeEditor_->setSize(draft.size);
  }));
  // A stored size that changes under the open popover (the volume was applied or edited elsewhere)
  // closes it, and the draft takes the new size.
  connections_.push_back(editor_->committedVolume.observe([this](const Volume& committed) {
    // Other commits, such as a new name or new mount dates, leave the size alone and must not
    // close the popover while the user types.
    if (committed.size == committedSize_) return;
    committedSize_ = committed.size;
    setShowing(false);
  }));
}

VolumeCapacity VolumeCapacitySectionModel::capacityOf(const CapacityUsage& usage) {
  // The second argument is the space left: 512 total with 200 used gives 312. Usage above the
  // total makes it negative, and the capacity's clamping takes care of that.
  return VolumeCapacity(usage.totalBytes, usage.totalBytes - usage.usedBytes);
}

std::string VolumeCapacitySectionModel::totalText(const CapacityUsage& usage, const VolumeSize& configured) {
  if (usage.totalBytes <= 0) return "Total: " + configured.displayText();
  return "Total: " + capacityOf(usage).format(usage.totalBytes);
}

std::string VolumeCapacitySectionModel::usedText(const CapacityUsage& usage) {
  if (usage.totalBytes <= 0) return "N/A";
  if (!usage.measured) return std::string(kUsageNotMeasured);
  return capacityOf(usage).format(usage.usedBytes);
}

double VolumeCapacitySectionModel::fraction(const CapacityUsage& usage) {
  if (usage.totalBytes <= 0) return 0.0;
  // 96 MB used of 64 MB gives 1.5; the bar functions clamp it themselves.
  return static_cast<double>(usage.usedBytes) / static_cast<double>(usage.totalBytes);
}

double VolumeCapacitySectionModel::fillWidth(double fraction, double barWidth) {
  return std::clamp(fraction, 0.0, 1.0) * barWidth;
}

double VolumeCapacitySectionModel::markerOffset(double fraction, double barWidth, double elementWidth) {
  // For a bar of 200 and an element of 40, a fraction of 0.5 starts at 100 - 20 = 80, and 0.95
  // would start at 170 but is held at 160. An element wider than the bar starts at 0.
  const double centred = std::clamp(fraction, 0.0, 1.0) * barWidth - elementWidth / 2.0;
  return std::max(0.0, std::min(centred, barWidth - elementWidth));
}

std::optional<std::string> VolumeCapacitySectionModel::minimumSizeWarning(const CapacityUsage& usage,
                                                                           std::int64_t draftMB) {
  const VolumeCapacity capacity = capacityOf(usage);
  if (!capacity.isDestructiveResize(draftMB)) return std::nullopt;
  return "Less than current usage (" + formatByteCount(usage.usedBytes) + "). The volume must be resized to " +
         "at least " + formatByteCount(capacity.minimumSizeBytes()) + " to be remounted.";
}

std::string VolumeCapacitySectionModel::totalText() const {
  return totalText(usage.get(), editor_->committedVolume.get().size);
}

std::optional<std::string> VolumeCapacitySectionModel::minimumSizeWarning() const {
  return minimumSizeWarning(usage.get(), saturatedMegabytes(editor_->draft.get().size));
}

bool VolumeCapacitySectionModel::isApplyEnabled() const {
  // The whole volume is compared, so an edited name alone also enables the button, as long as the
  // size editor holds a valid size.
  return editor_->draft.get() != editor_->committedVolume.get() && sizeEditor_->isValid();
}

void VolumeCapacitySectionModel::toggleSizeEditor() { setShowing(!showingSizeEditor.get()); }

void VolumeCapacitySectionModel::applySizeEdit() {
  // Set before the request, because an apply that commits a new size closes the popover through
  // the observer, and that closing must keep the edited size too.
  didApply_ = true;
  // The screen may refuse or ask first; it answers later (its alerts are asynchronous), and the
  // edited size stays in the draft either way.
  if (onApply_) onApply_();
  setShowing(false);
}

void VolumeCapacitySectionModel::dismissSizeEditor() { setShowing(false); }

void VolumeCapacitySectionModel::setShowing(bool showing) {
  // Only a change from open to closed goes further; opening, or closing what is already closed,
  // leaves the draft untouched.
  if (!showingSizeEditor.set(showing) || showing) return;
  if (!didApply_) {
    Volume restored = editor_->draft.get();
    restored.size = editor_->committedVolume.get().size;
    editor_->draft.set(std::move(restored));
  }
  // Cleared after each closing, so the next one restores the size again unless its own apply
  // button was used.
  didApply_ = false;
}

}  // namespace tolvane::app
