#include "app/state/WindowSurfacing.h"

#include <charconv>
#include <string>
#include <system_error>
#include <utility>

namespace tolvane::app {

std::optional<std::size_t> findMainWindow(const std::vector<WindowDescriptor>& windows) {
  for (std::size_t index = 0; index < windows.size(); ++index) {
    const WindowDescriptor& window = windows[index];
    if (window.isPanel || window.level != 0) continue;
    if (window.canBecomeMain) return index;
  }
  return std::nullopt;
}

ActivationPolicy wantedActivationPolicy(bool menuBarMode, bool mainWindowVisible) {
  return menuBarMode && !mainWindowVisible ? ActivationPolicy::accessory : ActivationPolicy::regular;
}

ActivationPolicyState::ActivationPolicyState(std::function<void()> activateAndRaiseMainWindow)
    : activateAndRaiseMainWindow_(std::move(activateAndRaiseMainWindow)) {}

void ActivationPolicyState::update(bool menuBarMode, bool mainWindowVisible) {
  const ActivationPolicy wanted = wantedActivationPolicy(menuBarMode, mainWindowVisible);
  if (wanted == current_) return;
  const ActivationPolicy previous = std::exchange(current_, wanted);
  if (wanted == ActivationPolicy::regular && previous == ActivationPolicy::accessory && activateAndRaiseMainWindow_) {
    activateAndRaiseMainWindow_();
  }
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::vector<std::string_view> blankSeparatedFields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t index = 0;
  while (index < text.size()) {
    while (index < text.size() && isBlank(text[index])) ++index;
    const std::size_t begin = index;
    while (index < text.size() && !isBlank(text[index])) ++index;
    if (index > begin) fields.push_back(text.substr(begin, index - begin));
  }
  return fields;
}

}  // namespace

bool isNarrowOnboardingFrame(std::string_view frame) {
  const std::vector<std::string_view> fields = blankSeparatedFields(frame);
  if (fields.size() < 4) return false;
  const std::string_view width = fields[2];
  double value = 0;
  const auto [end, error] = std::from_chars(width.data(), width.data() + width.size(), value);
  if (error != std::errc() || end != width.data() + width.size()) return false;
  return value == 520.0;
}

void discardNarrowOnboardingFrameOnce(AppDefaults& defaults) {
  if (defaults.boolValue(DefaultsKey::didDiscardNarrowOnboardingFrame).value_or(false)) return;
  // Recorded first, so a frame that cannot be read is not looked at again.
  defaults.setValue(DefaultsKey::didDiscardNarrowOnboardingFrame, true);
  const std::optional<std::string> frame = defaults.stringValue(kSavedMainWindowFrameKey);
  if (!frame || !isNarrowOnboardingFrame(*frame)) return;
  defaults.removeValue(kSavedMainWindowFrameKey);
}

}  // namespace tolvane::app
