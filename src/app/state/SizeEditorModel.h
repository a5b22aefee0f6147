#pragma once

#include "async/Connection.h"
#include "async/Property.h"
#include "async/Signal.h"
#include "core/model/VolumeSize.h"
#include "usecases/SizeValidation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::app {

// The number a size field's text stands for: an optional "+" or "-" and decimal digits only, within
// 64 bits; anything else (the empty text included) is 0.
[[nodiscard]] std::int64_t parseSizeText(std::string_view text);

// A size in MB without overflow: a GB value whose MB do not fit in 64 bits counts as the largest
// (or, negative, the smallest) size, so it reads as above the maximum (below the minimum).
[[nodiscard]] std::int64_t saturatedMegabytes(const VolumeSize& size);

// The state of the size editor: a stepper, a numeric field and a unit menu over one VolumeSize,
// and the caption under them. It refuses no input: what the field parses to is stored, valid or
// not (only the stepper clamps); validity is published for the parent's confirming button.
// Confined to the main executor.
class SizeEditorModel {
 public:
  enum class CaptionRole { secondary, red };

  // `physicalMemoryBytes`: the machine's memory (MemTotal). `floorMB`: the smallest size the
  // folder's content needs, none without such content. `localeName`: the user's locale ("de_DE")
  // for the sizes in the captions.
  SizeEditorModel(VolumeSize size, std::uint64_t physicalMemoryBytes, std::string localeName,
                  std::optional<std::int64_t> floorMB = std::nullopt,
                  std::optional<std::int64_t> contentBytes = std::nullopt);
  SizeEditorModel(const SizeEditorModel&) = delete;
  SizeEditorModel& operator=(const SizeEditorModel&) = delete;

  [[nodiscard]] const VolumeSize& size() const { return size_.get(); }
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] bool isValid() const { return valid_.get(); }
  [[nodiscard]] bool isDisabled() const { return disabled_; }

  // A size set by the parent: the text is rewritten when it stands for another number.
  void setSize(VolumeSize size);
  // The user changed the field's text: the parsed number is stored with the current unit; the text
  // stays exactly as typed.
  void textEdited(std::string text);
  // The unit menu: the size converted (to GB rounded up, at least 1; to MB × 1024) and written once.
  void setUnit(SizeUnit unit);
  // The stepper: its value, range and step for the current unit, and a write that clamps.
  [[nodiscard]] std::int64_t stepperValue() const;
  [[nodiscard]] std::int64_t stepperMinimum() const;
  [[nodiscard]] std::int64_t stepperMaximum() const;
  [[nodiscard]] std::int64_t stepperStep() const;
  void setStepperValue(std::int64_t value);
  // One press of the up (+1) or down (-1) arrow.
  void step(int direction);

  void setPhysicalMemoryBytes(std::uint64_t bytes);
  void setFloorMB(std::optional<std::int64_t> floorMB);
  void setContentBytes(std::optional<std::int64_t> contentBytes);
  void setDisabled(bool disabled);
  void setLocaleName(std::string localeName);

  [[nodiscard]] std::int64_t maximumMB() const;
  [[nodiscard]] std::int64_t floorMB() const;
  [[nodiscard]] SizeValidation validation() const;
  // The field's red border.
  [[nodiscard]] bool showsError() const { return validation() != SizeValidation::valid; }
  [[nodiscard]] std::string statusText() const;
  [[nodiscard]] CaptionRole statusRole() const { return showsError() ? CaptionRole::red : CaptionRole::secondary; }
  // "This folder has 1.5 GB of content. ..." when content bytes above 0 are given.
  [[nodiscard]] std::optional<std::string> contentText() const;

  // The size after each change (once per change, whoever made it); the validity when it flips.
  [[nodiscard]] async::Connection observeSize(async::Signal<VolumeSize>::Slot observer) {
    return size_.observe(std::move(observer));
  }
  [[nodiscard]] async::Connection observeValidity(async::Signal<bool>::Slot observer) {
    return valid_.observe(std::move(observer));
  }
  // Anything shown changed (text, captions, stepper range, disabled state).
  [[nodiscard]] async::Connection observeChanges(async::Signal<>::Slot observer) {
    return changed_.connect(std::move(observer));
  }

 private:
  void storeSize(VolumeSize size, bool rewriteText);
  void publish();

  async::Property<VolumeSize> size_;
  async::Property<bool> valid_{true};
  async::Signal<> changed_;
  std::string text_;
  std::uint64_t physicalMemoryBytes_;
  std::string localeName_;
  std::optional<std::int64_t> floorMB_;
  std::optional<std::int64_t> contentBytes_;
  bool disabled_ = false;
};

}  // namespace tolvane::app
