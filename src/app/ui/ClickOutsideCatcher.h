#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>

class QWidget;

namespace tolvane::app {

// Tells its owner when the user presses the left mouse button somewhere else in the same window as
// `inside` (the name editor ends editing that way). It filters the events of the top-level QWindow,
// so it sees each press once, before any widget does, and never consumes it: the clicked control
// still gets the click. Presses in other windows (dialogs, sheets, panels) are not reported. The
// filter is installed when `inside` is first shown and removed when the catcher is destroyed; it
// is a child of `inside`, so it goes with it. While inactive, presses are not reported.
class ClickOutsideCatcher : public QObject {
  Q_OBJECT

 public:
  ClickOutsideCatcher(QWidget* inside, std::function<void()> onClickOutside);
  ~ClickOutsideCatcher() override;

  void setActive(bool isActive) { isActive_ = isActive; }
  [[nodiscard]] bool isActive() const { return isActive_; }
  void setOnClickOutside(std::function<void()> onClickOutside) { onClickOutside_ = std::move(onClickOutside); }
  // The window being watched, once installed.
  [[nodiscard]] QWindow* watchedWindow() const { return window_; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void install();

  QWidget* inside_;
  std::function<void()> onClickOutside_;
  bool isActive_ = true;
  QPointer<QWindow> window_;
};

}  // namespace tolvane::app
