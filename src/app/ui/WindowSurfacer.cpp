/*
 * Finds the application's main window, opens it through the registry when there is none, and
 * brings it to the front. Widgets are reduced to plain descriptors so that the choice itself is
 * made without them, and the resulting index leads back to the widget. WindowSurfacer splits its
 * work in two: opening happens at once, raising in a job posted to the executor. A separate helper
 * builds the feedback address.
 */
#include "app/ui/WindowSurfacer.h"

#include "app/state/WindowSurfacing.h"
#include "app/ui/WindowRegistry.h"
#include "async/Executor.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QUrlQuery>
#include <QWidget>

#include <utility>
#include <vector>

namespace tolvane::app {

WindowDescriptor describeWindow(const QWidget& window) {
  const Qt::WindowType type = window.windowType();
  return WindowDescriptor{
      .isPanel = type == Qt::Popup || type == Qt::Tool || type == Qt::ToolTip || type == Qt::SplashScreen,
      .level = window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? 1 : 0,
      .canBecomeMain = qobject_cast<const QMainWindow*>(&window) != nullptr,
  };
}

QWidget* findMainWindow() {
  std::vector<QWidget*> windows;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Closed windows stay in Qt's list until they are deleted; picking one here would stop a new
    // main window from being opened.
    if (!window->isWindow() || isClosedAwaitingDeletion(*window)) continue;
    windows.push_back(window);
  }
  std::vector<WindowDescriptor> descriptors;
  descriptors.reserve(windows.size());
  // Descriptors keep the order of windows, so an index into one is valid for the other.
  for (const QWidget* window : windows) descriptors.push_back(describeWindow(*window));
  const std::optional<std::size_t> index = app::findMainWindow(descriptors);
  return index ? windows[*index] : nullptr;
}

bool hasVisibleMainWindow() {
  const QWidget* window = findMainWindow();
  return window != nullptr && window->isVisible() && !window->isMinimized();
}

void bringForward(QWidget& window) {
  // show() leaves a minimised window minimised, so that case needs showNormal().
  if (window.isMinimized()) {
    window.showNormal();
  } else {
    window.show();
  }
  window.raise();
  window.activateWindow();
}

WindowSurfacer::WindowSurfacer(WindowRegistry& registry, async::Executor& executor, ActivationPolicyState& policy,
                               QObject* parent)
    : QObject(parent), registry_(registry), executor_(executor), policy_(policy) {}

void WindowSurfacer::onNextTurn(std::function<void(WindowSurfacer&)> work) {
  // The posted job may outlive this object, so it holds a guarded pointer and runs the work only
  // if that is still set.
  QPointer<WindowSurfacer> self(this);
  executor_.post([self, work = std::move(work)] {
    if (self) work(*self);
  });
}

void WindowSurfacer::openMainWindowForQuit() {
  policy_.setRegular();
  if (findMainWindow() == nullptr) registry_.open(WindowRegistry::kMainWindowId);
  onNextTurn([](WindowSurfacer&) {
    if (QWidget* window = findMainWindow()) bringForward(*window);
  });
}

void WindowSurfacer::openMainWindow() {
  if (findMainWindow() == nullptr) registry_.open(WindowRegistry::kMainWindowId);
  onNextTurn([](WindowSurfacer&) {
    if (QWidget* window = findMainWindow()) bringForward(*window);
  });
}

std::optional<QUrl> feedbackPageUrl(const QString& address, const QString& distinctId) {
  QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.isEmpty()) return std::nullopt;
  if (!distinctId.isEmpty()) {
    // An identifier "a&b" is added as "a%26b"; left raw, the ampersand would begin a second query
    // item. setQuery then replaces any query the address already had.
    QUrlQuery query;
    // Delimiters inside the value are encoded here; QUrlQuery takes the rest as it is.
    query.addQueryItem(QStringLiteral("distinct_id"), QString::fromLatin1(QUrl::toPercentEncoding(distinctId)));
    url.setQuery(query);
  }
  if (!url.isValid()) return std::nullopt;
  return url;
}

}  // namespace tolvane::app
