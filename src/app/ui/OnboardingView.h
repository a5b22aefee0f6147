#pragma once

#ifndef Q_MOC_RUN
#include "app/state/AppContext.h"
#include "async/Connection.h"
#endif

#include <QWidget>

#include <memory>
#include <string_view>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tolvane::app {

class PermissionStatusController;
class Spinner;
struct OnboardingPresentation;

// The main window's whole content while the setup is incomplete: two steps (the helper service
// enabled, or started by hand where systemd does not run; the helper's root access confirmed by its
// probe, or the user's override), each with a badge, and a footer with "Recheck". Under the first
// step a note says what a state that needs the user means and what to do (a masked service, no
// systemd, a refused prompt). It goes away when the window's gate opens; it has no button of its
// own for that. It refreshes the permission state once each time it is shown.
class OnboardingView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 520;

  // Over the app's context: its permissions (none: every step waits), and "Open Help" through its
  // surfaces (disabled, with the reason, when there is no page).
  explicit OnboardingView(std::shared_ptr<const AppContext> context, QWidget* parent = nullptr);
  ~OnboardingView() override;

  // The step's badge: a green check, a spinner, or a grey circle ("ready", "refreshing", "waiting").
  [[nodiscard]] QString helperBadgeState() const;
  [[nodiscard]] QString accessBadgeState() const;
  [[nodiscard]] QPushButton* enableHelperButton() const { return enableHelper_; }
  [[nodiscard]] QPushButton* openHelpButton() const { return openHelp_; }
  [[nodiscard]] QPushButton* overrideButton() const { return override_; }
  [[nodiscard]] QPushButton* recheckButton() const { return recheck_; }
  [[nodiscard]] QLabel* footerLabel() const { return footer_; }
  [[nodiscard]] QLabel* helperTextLabel() const { return helperText_; }
  // The note under the helper's step; hidden while there is none.
  [[nodiscard]] QLabel* helperNoteLabel() const { return helperNote_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Step;
  std::unique_ptr<Step> makeStep(QVBoxLayout* column, int number, std::string_view title,
                                 const std::vector<QLabel*>& texts, QWidget* buttons);
  void render();
  void renderHelperNote(const OnboardingPresentation& presentation);
  static void fitHeight(QLabel* text);
  void refresh();

  const std::shared_ptr<const AppContext> context_;
  std::unique_ptr<Step> helperStep_;
  std::unique_ptr<Step> accessStep_;
  QLabel* helperText_;
  QLabel* helperNote_;
  QPushButton* enableHelper_;
  QPushButton* openHelp_;
  QPushButton* override_;
  QPushButton* recheck_;
  Spinner* recheckSpinner_;
  QLabel* footer_;
  std::vector<QLabel*> stepTexts_;
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
