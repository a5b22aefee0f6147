#pragma once

#include "app/state/AppContext.h"
#include "app/state/AppDefaults.h"
#include "app/state/AppPreferences.h"
#include "app/state/ObservableValue.h"
#include "app/state/PermissionStatusController.h"
#include "async/Connection.h"
#include "async/Signal.h"

#include <memory>
#include <vector>

namespace tolvane::app {

// What the main window shows as its content: a busy indicator until the first permission probe has
// answered, the onboarding while the setup is incomplete, the volumes once it is complete.
enum class GatePage { probing, onboarding, volumes };

// The main window's setup gate and the timing of the analytics-consent question. The question is
// asked once, right after the user finished the setup the onboarding asked for: a window that saw
// the setup become incomplete marks it due ("analyticsConsentDue" in the preferences file, never
// cleared), and the setup becoming complete (or being complete when a window first appears) asks
// it while it is due and was never shown. A machine whose setup was complete at the first probe is
// never asked. Without a permission controller the gate is open from the start. One per window;
// main executor only.
class MainWindowGate {
 public:
  // Reads the context's permissions (none: the gate is open from the start), preferences file and
  // preferences.
  explicit MainWindowGate(std::shared_ptr<const AppContext> context);
  MainWindowGate(const MainWindowGate&) = delete;
  MainWindowGate& operator=(const MainWindowGate&) = delete;

  [[nodiscard]] GatePage page() const;
  // Hidden only while the onboarding shows; shown while the first probe runs.
  [[nodiscard]] bool toolbarVisible() const { return page() != GatePage::onboarding; }
  [[nodiscard]] bool setupIncomplete() const;
  [[nodiscard]] bool setupComplete() const;

  // The window's content appeared for the first time (later calls do nothing): from now on the
  // setup's changes count, and a complete setup asks a due question at once.
  void appeared();
  // The consent sheet closed, however: the question counts as shown.
  void consentDismissed();

  ObservableValue<bool> showingAnalyticsConsent{false};

  // The page (or the toolbar's visibility) may have changed.
  [[nodiscard]] async::Connection observePage(async::Signal<>::Slot slot) {
    return pageChanged_.connect(std::move(slot));
  }

 private:
  void permissionsChanged();
  void askConsentIfDue();

  const std::shared_ptr<const AppContext> context_;
  bool appeared_ = false;
  bool wasIncomplete_ = false;
  bool wasComplete_ = false;
  async::Signal<> pageChanged_;
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
