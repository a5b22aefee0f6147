#pragma once

// Small helpers the app's widget tests share.
#include <QApplication>
#include <QColor>
#include <QStringList>
#include <QImage>
#include <QPalette>
#include <QPoint>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::test {

// A volume name of 120 characters, longer than any place that shows a name has room for.
inline constexpr const char* kLongVolumeName =
    "Quarterly reports of the northern sales region, with every draft, review and final copy kept for the auditors: "
    "2024-2026";

// A light and a dark desktop palette, for rendering a control both ways.
inline QPalette lightPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(236, 236, 236));
  palette.setColor(QPalette::WindowText, QColor(0, 0, 0));
  palette.setColor(QPalette::Base, QColor(255, 255, 255));
  palette.setColor(QPalette::Text, QColor(0, 0, 0));
  palette.setColor(QPalette::Highlight, QColor(0, 100, 225));
  return palette;
}

inline QPalette darkPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(40, 40, 40));
  palette.setColor(QPalette::WindowText, QColor(255, 255, 255));
  palette.setColor(QPalette::Base, QColor(30, 30, 30));
  palette.setColor(QPalette::Text, QColor(255, 255, 255));
  palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
  return palette;
}

// A shown top-level window holding the widgets a test puts into `layout`.
struct TestWindow {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  QVBoxLayout* layout = new QVBoxLayout(window.get());

  explicit TestWindow(int width = 360, const QPalette& palette = lightPalette()) {
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window->setFixedWidth(width);
    layout->setContentsMargins(8, 8, 8, 8);
  }

  // Shows the window and parks the pointer in its bottom-right margin, so no control starts hovered.
  bool show() {
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return false;
    QTest::mouseMove(handle(), QPoint(window->width() - 2, window->height() - 2));
    QApplication::processEvents();
    return true;
  }

  [[nodiscard]] QWindow* handle() const { return window->windowHandle(); }

  // A point of `widget` in window coordinates, for QTest's QWindow overloads (which go through the
  // window as a real click does).
  [[nodiscard]] QPoint at(const QWidget* widget, QPoint local) const { return widget->mapTo(window.get(), local); }

  void click(const QWidget* widget, QPoint local) {
    QTest::mouseClick(handle(), Qt::LeftButton, Qt::NoModifier, at(widget, local));
  }
};

// Moves the keyboard focus onto `control` with a real Tab key press from the control before it in
// the focus chain, as a user tabbing through the window does (only a Tab makes the window draw
// keyboard focus). True when `control` has the focus afterwards.
inline bool tabInto(QWidget& control) {
  QWidget* before = control.previousInFocusChain();
  if (before == nullptr || before == &control) return false;
  before->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(before, Qt::Key_Tab);
  QApplication::processEvents();
  return control.hasFocus();
}

// Whether `colour` is the focus ring's: close to the palette's highlight.
inline bool isRingColour(const QColor& colour, const QPalette& palette) {
  const QColor ring = palette.color(QPalette::Highlight);
  return std::abs(colour.red() - ring.red()) < 40 && std::abs(colour.green() - ring.green()) < 40 &&
         std::abs(colour.blue() - ring.blue()) < 40;
}

// The pixel in the middle of `widget`'s leading edge, where its focus ring runs.
inline QColor leadingEdgeColour(QWidget& widget) {
  const QImage image = widget.grab().toImage();
  return image.pixelColor(1, image.height() / 2 / static_cast<int>(image.devicePixelRatio()));
}

// The warnings Qt logs while it lives (its own, such as a layout's impossible sizes, and the app's);
// they still reach the previous handler.
class QtWarningLog {
 public:
  QtWarningLog() : previous_(qInstallMessageHandler(&QtWarningLog::handle)) {
    const std::lock_guard lock(mutex());
    current() = this;
  }
  ~QtWarningLog() {
    {
      const std::lock_guard lock(mutex());
      current() = nullptr;
    }
    qInstallMessageHandler(previous_);
  }
  QtWarningLog(const QtWarningLog&) = delete;
  QtWarningLog& operator=(const QtWarningLog&) = delete;

  // The warnings logged so far that contain `text`.
  [[nodiscard]] std::vector<std::string> containing(const QString& text) const {
    const std::lock_guard lock(mutex());
    std::vector<std::string> found;
    for (const QString& warning : warnings_.filter(text)) found.push_back(warning.toStdString());
    return found;
  }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QtMessageHandler forward = nullptr;
    {
      const std::lock_guard lock(mutex());
      if (current() == nullptr) return;
      if (type == QtWarningMsg || type == QtCriticalMsg) current()->warnings_.append(message);
      forward = current()->previous_;
    }
    if (forward != nullptr) forward(type, context, message);
  }
  static std::mutex& mutex() {
    static std::mutex lock;
    return lock;
  }
  static QtWarningLog*& current() {
    static QtWarningLog* log = nullptr;
    return log;
  }

  QtMessageHandler previous_;
  QStringList warnings_;
};

}  // namespace tolvane::test
