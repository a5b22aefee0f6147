/*
 * Shows one of three pages, whichever the gate names, and shows or hides the window's toolbars to
 * match. follow() does both by reading the gate afresh, so repeating it does no harm; it runs on
 * construction, on each page change and on each show.
 */
#include "app/ui/MainWindowGateView.h"

#include "app/ui/OnboardingView.h"
#include "app/ui/Spinner.h"

#include <QShowEvent>
#include <QToolBar>
#include <QVBoxLayout>

namespace tolvane::app {

namespace {

constexpr int kLargeSpinner = 32;

}  // namespace

MainWindowGateView::MainWindowGateView(MainWindowGate& gate, OnboardingView* onboarding, QWidget* volumes,
                                       QWidget* parent)
    : QStackedWidget(parent), gate_(gate), onboarding_(onboarding), volumes_(volumes) {
  setObjectName(QStringLiteral("main-window-gate"));
  probing_ = new QWidget(this);
  probing_->setObjectName(QStringLiteral("gate-probing"));
  probing_->setMinimumSize(kMinimumWidth, kMinimumHeight);
  auto* layout = new QVBoxLayout(probing_);
  spinner_ = new Spinner(kLargeSpinner, probing_);
  spinner_->setRunning(true);
  layout->addWidget(spinner_, 0, Qt::AlignCenter);
  addWidget(probing_);
  addWidget(onboarding_);
  addWidget(volumes_);
  pageChanges_ = gate_.observePage([this] { follow(); });
  // The first call doesn't wait for a page change, so the right page is there from the start.
  follow();
}

void MainWindowGateView::follow() {
  switch (gate_.page()) {
    case GatePage::probing: setCurrentWidget(probing_); break;
    case GatePage::onboarding: setCurrentWidget(onboarding_); break;
    case GatePage::volumes: setCurrentWidget(volumes_); break;
  }
  // The onboarding walks the user through the setup without the volume commands.
  const bool toolbars = gate_.toolbarVisible();
  // window() returns this view itself when it has no parent window, and the toolbars are then left
  // alone. The search covers all descendants of the window, not just its direct children.
  if (QWidget* top = window(); top != this) {
    for (auto* bar : top->findChildren<QToolBar*>()) bar->setVisible(toolbars);
  }
}

void MainWindowGateView::showEvent(QShowEvent* event) {
  QStackedWidget::showEvent(event);
  // Toolbars added after the gate was built follow it too.
  follow();
}

}  // namespace tolvane::app
