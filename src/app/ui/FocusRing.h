#pragma once

#include <QRectF>

class QPainter;
class QWidget;

namespace tolvane::app {

// Keyboard focus on the app's own drawn controls (option rows, choice rows, link-like buttons,
// settings rows), shown as the desktop's controls show it: an outline in the palette's highlight
// colour, drawn only while the control has the focus and its window is being driven from the
// keyboard (the state Qt's styles draw their focus frames in), so a click leaves no ring behind.
namespace FocusRing {

// The outline's width.
inline constexpr double kWidth = 2.0;
// The room a small control (a link, a choice) keeps around its content for the outline, and the
// outline's corners there.
inline constexpr int kRoom = 3;
inline constexpr double kSmallRadius = 4.0;

[[nodiscard]] bool isShown(const QWidget& widget);
// Draws the outline just inside `bounds`, with corners of `radius`, when `isShown`.
void paint(QPainter& painter, const QWidget& widget, const QRectF& bounds, double radius);

}  // namespace FocusRing
}  // namespace tolvane::app
