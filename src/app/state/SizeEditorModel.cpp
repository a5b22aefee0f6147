/*
 * Keeps one size behind a text field, a unit menu and a stepper, and derives validity and captions
 * from it. Typing, unit changes, stepper presses and the parent's writes reach storeSize when they
 * change the size; it settles the text, writes the size and lets publish recompute the validity
 * before the change signal. Limits are compared in MB, whatever the unit, through
 * saturatedMegabytes. A new memory figure or floor goes straight to publish because it can move
 * the validity; content bytes, locale and disabled state only emit the signal.
 */
#include "app/state/SizeEditorModel.h"

#include "app/state/MegabyteFormat.h"
#include "core/model/SizeLimits.h"
#include "util/ByteCountFormat.h"
#include "util/NumberFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace tolvane::app {

namespace {

constexpr std::int64_t kMegabytesPerGigabyte = 1024;
constexpr std::int64_t kMegabyteStep = 64;

// A value below 1 becomes an empty field rather than "0" or a negative number; parseSizeText reads
// that empty text back as 0.
std::string plainText(std::int64_t value) { return value >= 1 ? formatInteger(value) : std::string(); }

}  // namespace

std::int64_t parseSizeText(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The digits are checked before the sign is put back: without this, "+-5" would lose its "+" and
  // then parse as -5. A lone sign, a blank or a separator also makes the whole text 0.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  // Parsed with its sign, so the most negative 64-bit number still fits.
  const std::string signedDigits = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  // Out of range counts as 0 too: "9223372036854775808" is one above the largest value and gives
  // 0, not the limit.
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return 0;
  return value;
}

std::int64_t saturatedMegabytes(const VolumeSize& size) {
  if (size.unit == SizeUnit::MB) return size.value;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();
  // Compared by division because the product itself could overflow: 9007199254740991 GB still
  // fits, one GB more returns the largest value.
  if (size.value > kLargest / kMegabytesPerGigabyte) return kLargest;
  if (size.value < kSmallest / kMegabytesPerGigabyte) return kSmallest;
  return size.value * kMegabytesPerGigabyte;
}

SizeEditorModel::SizeEditorModel(VolumeSize size, std::uint64_t physicalMemoryBytes, std::string localeName,
                                 std::optional<std::int64_t> floorMB, std::optional<std::int64_t> contentBytes)
    : size_(size),
      text_(plainText(size.value)),
      physicalMemoryBytes_(physicalMemoryBytes),
      localeName_(std::move(localeName)),
      floorMB_(floorMB),
      contentBytes_(contentBytes) {
  // Computed in the body, since validation() reads the memory and floor members, which are
  // declared after valid_ and so are not yet set when it is initialized.
  valid_.set(validation() == SizeValidation::valid);
}

// Only the number is compared, so a field reading "064" keeps its text when the parent sets 64.
void SizeEditorModel::setSize(VolumeSize size) { storeSize(size, parseSizeText(text_) != size.value); }

void SizeEditorModel::textEdited(std::string text) {
  text_ = std::move(text);
  const std::int64_t parsed = parseSizeText(text_);
  if (parsed != size().value) {
    storeSize(VolumeSize{parsed, size().unit}, false);
    return;
  }
  // The text differs but its number does not ("64" to "064"), so the size is not written again and
  // only the display is told.
  changed_.emit();
}

void SizeEditorModel::setUnit(SizeUnit unit) {
  if (unit == size().unit) return;
  std::int64_t converted = 0;
  if (unit == SizeUnit::GB) {
    // Rounding up never shrinks the size: 1500 MB becomes 2 GB, and switching back gives 2048 MB,
    // not 1500. A size of 0 or less becomes 1 GB.
    const double gigabytes = std::ceil(static_cast<double>(saturatedMegabytes(size())) / 1024.0);
    converted = std::max<std::int64_t>(1, static_cast<std::int64_t>(gigabytes));
  } else {
    converted = saturatedMegabytes(size());
  }
  // One write of the final size; the field always shows the converted number.
  storeSize(VolumeSize{converted, unit}, true);
}

std::int64_t SizeEditorModel::stepperMinimum() const {
  return size().unit == SizeUnit::MB ? SizeLimits::minimumSizeMB : 1;
}

std::int64_t SizeEditorModel::stepperMaximum() const {
  const std::int64_t maximum = maximumMB();
  if (size().unit == SizeUnit::MB) return maximum;
  // Whole gigabytes only, rounded down: a maximum of 12000 MB allows 11 GB. The lower bound of 1
  // keeps the range from ending below its minimum, which std::clamp requires.
  return std::max<std::int64_t>(1, maximum / kMegabytesPerGigabyte);
}

std::int64_t SizeEditorModel::stepperStep() const { return size().unit == SizeUnit::MB ? kMegabyteStep : 1; }

// An out-of-range size stays stored as typed; only the stepper sees it clamped. From 0 GB the
// stepper stands at 1, so one press up asks for 2.
std::int64_t SizeEditorModel::stepperValue() const {
  return std::clamp(size().value, stepperMinimum(), stepperMaximum());
}

void SizeEditorModel::setStepperValue(std::int64_t value) {
  setSize(VolumeSize{std::clamp(value, stepperMinimum(), stepperMaximum()), size().unit});
}

// A step is added to the current value without snapping to a multiple: 100 MB goes to 164 if the
// range allows. A direction of 0 counts as up.
void SizeEditorModel::step(int direction) {
  // The stepper value is within a range far from the 64-bit limits, so the sum cannot overflow.
  setStepperValue(stepperValue() + (direction >= 0 ? stepperStep() : -stepperStep()));
}

void SizeEditorModel::setPhysicalMemoryBytes(std::uint64_t bytes) {
  if (bytes == physicalMemoryBytes_) return;
  physicalMemoryBytes_ = bytes;
  publish();
}

void SizeEditorModel::setFloorMB(std::optional<std::int64_t> floorMB) {
  if (floorMB == floorMB_) return;
  floorMB_ = floorMB;
  publish();
}

void SizeEditorModel::setContentBytes(std::optional<std::int64_t> contentBytes) {
  if (contentBytes == contentBytes_) return;
  contentBytes_ = contentBytes;
  // No publish here: the content bytes feed contentText alone and play no part in validation().
  changed_.emit();
}

void SizeEditorModel::setDisabled(bool disabled) {
  if (disabled == disabled_) return;
  disabled_ = disabled;
  changed_.emit();
}

void SizeEditorModel::setLocaleName(std::string localeName) {
  if (localeName == localeName_) return;
  localeName_ = std::move(localeName);
  changed_.emit();
}

std::int64_t SizeEditorModel::maximumMB() const { return SizeLimits::maximumSizeMB(physicalMemoryBytes_); }

std::int64_t SizeEditorModel::floorMB() const { return floorMB_.value_or(SizeLimits::minimumSizeMB); }

SizeValidation SizeEditorModel::validation() const {
  return SizeLimits::validate(saturatedMegabytes(size()), maximumMB(), floorMB());
}

std::string SizeEditorModel::statusText() const {
  switch (validation()) {
    case SizeValidation::valid: {
      // Shifting by 20 bits turns bytes into whole MB: 17179869184 bytes become 16384.
      const auto memoryMB = static_cast<std::int64_t>(physicalMemoryBytes_ >> 20);
      return "Growing up to " + formatMegabytes(saturatedMegabytes(size()), localeName_) + " of " +
             formatMegabytes(memoryMB, localeName_) + " system memory.\n" +
             "RAM usage expands dynamically as you add files to the Tolvane.";
    }
    case SizeValidation::belowMinimum:
      // The folder is named as the reason only when its floor exceeds the general minimum.
      if (floorMB_ && *floorMB_ > SizeLimits::minimumSizeMB) {
        return "Must be at least " + formatMegabytes(*floorMB_, localeName_) + " to fit folder content";
      }
      return "Must be at least " + formatInteger(SizeLimits::minimumSizeMB) + " MB";
    case SizeValidation::aboveMaximum:
      return "Cannot exceed 75% of system RAM (" + formatMegabytes(maximumMB(), localeName_) + ")";
    case SizeValidation::folderTooLarge:
      return "This folder is too large to fit in a Tolvane (max " + formatMegabytes(maximumMB(), localeName_) +
             " on this computer)";
  }
  return {};
}

std::optional<std::string> SizeEditorModel::contentText() const {
  if (!contentBytes_ || *contentBytes_ <= 0) return std::nullopt;
  return "This folder has " + formatByteCount(*contentBytes_) + " of content. " +
         "It will be preserved inside the new Tolvane.";
}

// The text is settled before the size is set, so a size observer reading text() finds the matching
// one. isValid() keeps its previous answer until publish runs.
void SizeEditorModel::storeSize(VolumeSize size, bool rewriteText) {
  if (rewriteText) text_ = plainText(size.value);
  size_.set(size);
  publish();
}

void SizeEditorModel::publish() {
  valid_.set(validation() == SizeValidation::valid);
  changed_.emit();
}

}  // namespace tolvane::app
