#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;
class QWindow;

namespace tolvane::app {

// Tells its owner whether a window is on screen: shown, not minimised, exposed. The usage watcher
// measures often only while a window is visible. A covered window still counts as visible (there
// is no occlusion query). The first report comes one event-loop turn after attaching (the owner
// sets its function meanwhile); leaving the window (detach, the window's deletion) reports false at
// once; every show, hide, expose and state change reports, the same value repeatedly too.
class WindowVisibilityProbe final : public QObject {
  Q_OBJECT

 public:
  explicit WindowVisibilityProbe(QObject* parent = nullptr) : QObject(parent) {}
  ~WindowVisibilityProbe() override;

  std::function<void(bool visible)> onChange;

  void attach(QWidget& window);
  void detach();

  [[nodiscard]] static bool isVisibleOnScreen(const QWidget& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchHandle();
  void report(bool visible);
  void reportCurrent();

  QPointer<QWidget> window_;
  QPointer<QWindow> handle_;
  QMetaObject::Connection destroyed_;
};

}  // namespace tolvane::app
