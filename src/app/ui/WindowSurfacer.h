#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

namespace tolvane::async {
class Executor;
}  // namespace tolvane::async

namespace tolvane::app {

class ActivationPolicyState;
struct WindowDescriptor;
class WindowRegistry;

// The application's main window among its top-level windows: the first non-panel window at the
// normal level that is a main window (a QMainWindow), visible or not; windows closed and waiting for
// deletion do not count.
[[nodiscard]] QWidget* findMainWindow();
[[nodiscard]] bool hasVisibleMainWindow();
[[nodiscard]] WindowDescriptor describeWindow(const QWidget& window);

// Brings a window forward: back from minimised, shown, raised, asked to become active (a Wayland
// compositor may only mark it as wanting attention).
void bringForward(QWidget& window);

// Brings the main window (or a newly opened one) to the front. The second half of each runs on the
// next turn of the main executor, after the window opened in the first half has been laid out; it
// looks the window up afresh and does nothing once this object is gone. GUI thread only.
class WindowSurfacer final : public QObject {
  Q_OBJECT

 public:
  WindowSurfacer(WindowRegistry& registry, async::Executor& executor, ActivationPolicyState& policy,
                 QObject* parent = nullptr);

  // For the quit progress: the regular policy whatever the preference, the main window opened when
  // closed, then brought forward.
  void openMainWindowForQuit();
  // Reopening the app, a folder handed in, a clicked notification.
  void openMainWindow();

 private:
  void onNextTurn(std::function<void(WindowSurfacer&)> work);

  WindowRegistry& registry_;
  async::Executor& executor_;
  ActivationPolicyState& policy_;
};

// The feedback page with the analytics identifier as its only query item ("distinct_id"); the
// address unchanged when the identifier is empty; none when the address is not a valid URL.
[[nodiscard]] std::optional<QUrl> feedbackPageUrl(const QString& address, const QString& distinctId);

}  // namespace tolvane::app
