#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QString>

#include <string_view>
#include <vector>

class QWidget;

namespace tolvane::app {

// The design's text styles, in pixels (never points: the same size on every screen density).
enum class TextStyle { title2, title3, headline, body, callout, subheadline, caption };

// The named system colours; each has a light and a dark value.
enum class SystemColor { blue, green, orange, red, yellow };

// Fonts, colours and symbol images every view takes from one place. Colours derive from the
// palette they are drawn with, so a palette change (light or dark desktop) reaches every control.
class Theme {
 public:
  Theme() = delete;

  // The application font at the style's pixel size (headline bold).
  [[nodiscard]] static QFont font(TextStyle style);
  // The family code spans are set in: DejaVu Sans Mono, which the install brings.
  static constexpr std::string_view kMonospaceFamily = "DejaVu Sans Mono";
  // Code spans at the style's pixel size: kMonospaceFamily where it is installed, else the
  // system's fixed-pitch font; fixed pitch asked for either way, so a substitute is one too.
  [[nodiscard]] static QFont monospaceFont(TextStyle style);
  [[nodiscard]] static int pixelSize(TextStyle style);

  // Label colours: the text colour and three weaker steps of it (about 50, 26 and 10 % opaque).
  [[nodiscard]] static QColor primary(const QPalette& palette);
  [[nodiscard]] static QColor secondary(const QPalette& palette);
  [[nodiscard]] static QColor tertiary(const QPalette& palette);
  [[nodiscard]] static QColor quaternary(const QPalette& palette);
  // The primary colour at `opacity` (hover fills, separators).
  [[nodiscard]] static QColor primary(const QPalette& palette, double opacity);
  [[nodiscard]] static QColor accent(const QPalette& palette);
  // A dark window background: light text on dark ground.
  [[nodiscard]] static bool isDark(const QPalette& palette);
  [[nodiscard]] static QColor system(SystemColor color, const QPalette& palette);

  // The bundled image for one of the design's symbol names ("checkmark.circle.fill", ...), tinted
  // with `color`; a null icon for an unknown name.
  [[nodiscard]] static QIcon symbol(std::string_view name, const QColor& color);
  [[nodiscard]] static bool hasSymbol(std::string_view name);
  [[nodiscard]] static std::vector<QString> symbolNames();
  // The volume image shown in sheets and as the window icon.
  [[nodiscard]] static QIcon volumeIcon();
};

// The state's UTF-8 text as a QString.
[[nodiscard]] QString qs(std::string_view text);

// The application's body font at `pixels`; the second form also sets the weight.
[[nodiscard]] QFont pixelFont(int pixels);
[[nodiscard]] QFont pixelFont(int pixels, QFont::Weight weight);

// Colours the widget's text: its WindowText role, and `alsoRole` too where the text may be drawn
// with another. Qt draws text with the role that matches its ground: ButtonText on a button's, Text
// on a field's or a list's (Base).
void setTextColour(QWidget* widget, const QColor& colour);
void setTextColour(QWidget* widget, const QColor& colour, QPalette::ColorRole alsoRole);

}  // namespace tolvane::app
