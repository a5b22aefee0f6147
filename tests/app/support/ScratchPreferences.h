#pragma once

// The app's preferences over a preferences file in a temporary folder, with consent switching that
// goes nowhere: for views and models that read and write the help-link and warning flags.
#include "app/state/AppPreferences.h"
#include "support/TempDir.h"

#include <memory>

namespace tolvane::test {

class ScratchPreferences {
 public:
  ScratchPreferences()
      : defaults_(std::make_shared<app::AppDefaults>(frontend::PreferencesFile(folder_.path() / "preferences.json"))),
        preferences_(app::AppPreferences::preset(
            false, false,
            {defaults_, app::LoginItemController(folder_.path() / "autostart", "Tolvane"),
             std::make_shared<NoConsentSwitching>()})) {}

  [[nodiscard]] app::AppPreferences& get() const { return *preferences_; }
  // The flags as a new run would read them from the file.
  [[nodiscard]] std::unique_ptr<app::AppPreferences> reread() const {
    return app::AppPreferences::full(
        {std::make_shared<app::AppDefaults>(frontend::PreferencesFile(folder_.path() / "preferences.json")),
         app::LoginItemController(folder_.path() / "autostart", "Tolvane"), std::make_shared<NoConsentSwitching>()});
  }

 private:
  struct NoConsentSwitching final : app::AnalyticsConsentSwitching {
    void optIn() override {}
    void optOut() override {}
  };

  TempDir folder_{"scratch-preferences"};
  std::shared_ptr<app::AppDefaults> defaults_;
  std::unique_ptr<app::AppPreferences> preferences_;
};

}  // namespace tolvane::test
