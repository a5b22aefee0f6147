#pragma once

#ifndef Q_MOC_RUN
#include "app/state/MainWindowGate.h"
#include "async/Connection.h"
#endif

#include <QStackedWidget>

namespace tolvane::app {

class OnboardingView;
class Spinner;

// The main window's central widget: a busy indicator until the first permission probe answered,
// the onboarding while the setup is incomplete (the window's toolbars hidden), the volumes once it
// is complete. It follows the gate's page.
class MainWindowGateView : public QStackedWidget {
  Q_OBJECT

 public:
  static constexpr int kMinimumWidth = 520;
  static constexpr int kMinimumHeight = 450;

  // `onboarding` and `volumes` become its pages; the gate outlives the view.
  MainWindowGateView(MainWindowGate& gate, OnboardingView* onboarding, QWidget* volumes, QWidget* parent = nullptr);

  [[nodiscard]] QWidget* probingPage() const { return probing_; }
  [[nodiscard]] OnboardingView* onboardingPage() const { return onboarding_; }
  [[nodiscard]] QWidget* volumesPage() const { return volumes_; }
  // Shows the gate's page now, and the toolbars of the window as the gate says.
  void follow();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  MainWindowGate& gate_;
  QWidget* probing_;
  Spinner* spinner_;
  OnboardingView* onboarding_;
  QWidget* volumes_;
  async::Connection pageChanges_;
};

}  // namespace tolvane::app
