/*
 * Turns three settings into switch rows and writes their flips back, and maps the toolbar's label
 * style to and from its stored name. The model caches no setting: row reads the current values on
 * each call, and toggle goes through row, so it flips the value as it stands at that moment. The
 * observers are told only that something changed and read the rows again for the new values.
 */
#include "app/state/SettingsPopoverModel.h"

#include <utility>

namespace tolvane::app {

std::string_view toolbarLabelStyleName(ToolbarLabelStyle style) {
  switch (style) {
    case ToolbarLabelStyle::iconOnly: return "iconOnly";
    case ToolbarLabelStyle::titleOnly: return "titleOnly";
    case ToolbarLabelStyle::titleAndIcon: break;
  }
  return "titleAndIcon";
}

ToolbarLabelStyle toolbarLabelStyle(const AppDefaults& defaults) {
  const auto stored = defaults.stringValue(DefaultsKey::toolbarLabelStyle);
  if (!stored) return ToolbarLabelStyle::titleAndIcon;
  // titleAndIcon is not compared: its own name, like an unknown one, ends at the default below.
  for (const ToolbarLabelStyle style : {ToolbarLabelStyle::iconOnly, ToolbarLabelStyle::titleOnly}) {
    if (*stored == toolbarLabelStyleName(style)) return style;
  }
  return ToolbarLabelStyle::titleAndIcon;
}

void setToolbarLabelStyle(AppDefaults& defaults, ToolbarLabelStyle style) {
  (void)defaults.setValue(DefaultsKey::toolbarLabelStyle, std::string(toolbarLabelStyleName(style)));
}

SettingsPopoverModel::SettingsPopoverModel(AppPreferences& preferences, std::shared_ptr<AppDefaults> defaults,
                                           std::function<bool()> trayAvailable)
    : preferences_(preferences), defaults_(std::move(defaults)), trayAvailable_(std::move(trayAvailable)) {}

SettingsPopoverModel::RowState SettingsPopoverModel::row(Row row) const {
  switch (row) {
    case Row::openAtLogin: return {row, std::string(kOpenAtLogin), preferences_.openAtLogin(), true, {}};
    case Row::analyticsConsent: return {row, std::string(kAnalytics), preferences_.analyticsConsent(), true, {}};
    case Row::menuBarMode: break;
  }
  const bool isOn = defaults_ && defaults_->boolValue(DefaultsKey::menuBarMode).value_or(false);
  // A missing tray check counts as no tray. The switch still shows the stored value: true without
  // a tray gives a row that is on but disabled.
  const bool tray = trayAvailable_ && trayAvailable_();
  return {row, std::string(kMenuBarMode), isOn, tray, tray ? std::string() : std::string(kNoTrayTip)};
}

std::vector<SettingsPopoverModel::RowState> SettingsPopoverModel::rows() const {
  return {row(Row::openAtLogin), row(Row::menuBarMode), row(Row::analyticsConsent)};
}

void SettingsPopoverModel::toggle(Row which) {
  const RowState state = row(which);
  // Without a tray this keeps the stored menuBarMode as it is, even when it is on.
  if (!state.isEnabled) return;
  switch (which) {
    case Row::openAtLogin: preferences_.setOpenAtLogin(!state.isOn); return;
    case Row::analyticsConsent: preferences_.setAnalyticsConsent(!state.isOn); return;
    case Row::menuBarMode:
      if (defaults_) (void)defaults_->setValue(DefaultsKey::menuBarMode, !state.isOn);
      return;
  }
}

std::vector<async::Connection> SettingsPopoverModel::observe(std::function<void()> changed) {
  // The handlers share one callable instead of a copy each, so any state it carries is common to
  // them.
  auto shared = std::make_shared<std::function<void()>>(std::move(changed));
  std::vector<async::Connection> connections;
  connections.push_back(preferences_.observeOpenAtLogin([shared](bool) { (*shared)(); }));
  connections.push_back(preferences_.observeAnalyticsConsent([shared](bool) { (*shared)(); }));
  // Without defaults there is no signal to follow, and two connections come back instead of three.
  if (defaults_) {
    connections.push_back(
        defaults_->changed(DefaultsKey::menuBarMode).connect([shared](const std::optional<nlohmann::json>&) {
          (*shared)();
        }));
  }
  return connections;
}

}  // namespace tolvane::app
