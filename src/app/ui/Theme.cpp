/*
 * Turns text styles, colour names and symbol names into Qt fonts, colours and icons. The weaker
 * label colours are the palette's text colour with less alpha, so they follow the palette the
 * caller passes. Symbols and the volume image come from a compiled-in Qt resource, which is
 * registered on first use; a symbol is then looked up, loaded and tinted on every call, without a
 * cache.
 */
#include "app/ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

// Q_INIT_RESOURCE must be used outside any namespace; the images live in this static library, so
// nothing would pull them into the program without it.
static void initTolvaneAppResources() { Q_INIT_RESOURCE(tolvane_app); }

namespace tolvane::app {
namespace {

const QString kSymbolFolder = QStringLiteral(":/tolvane/symbols/");

// The static's initialiser runs once, at the first call, even with several threads. Code that
// reads a ":/tolvane" path has to come through here first, directly or by way of hasSymbol(), or
// the path may not exist yet.
void ensureResources() {
  static const bool done = [] {
    initTolvaneAppResources();
    return true;
  }();
  (void)done;
}

QString symbolPath(std::string_view name) { return kSymbolFolder + qs(name) + QStringLiteral(".png"); }

QColor withAlpha(QColor color, double opacity) {
  // Scales the alpha instead of replacing it: a text colour at 0.8 drawn with opacity 0.5 ends at
  // 0.4.
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

}  // namespace

int Theme::pixelSize(TextStyle style) {
  switch (style) {
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::subheadline: return 11;
    case TextStyle::caption: return 10;
  }
  // Reached only by a value outside the enumerators. The switch has no default case, so a compiler
  // can warn when a new style has no size.
  return 13;
}

QFont Theme::font(TextStyle style) {
  QFont font = QApplication::font();
  font.setPixelSize(pixelSize(style));
  font.setBold(style == TextStyle::headline);
  return font;
}

QFont Theme::monospaceFont(TextStyle style) {
  // By name: the system's monospace alias may name a font that is not fixed-pitch to Qt.
  const QString family = qs(kMonospaceFamily);
  QFont font = QFontDatabase::hasFamily(family) ? QFont(family) : QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPixelSize(pixelSize(style));
  return font;
}

QColor Theme::primary(const QPalette& palette) { return palette.color(QPalette::WindowText); }
QColor Theme::primary(const QPalette& palette, double opacity) { return withAlpha(primary(palette), opacity); }
QColor Theme::secondary(const QPalette& palette) { return primary(palette, 0.50); }
QColor Theme::tertiary(const QPalette& palette) { return primary(palette, 0.26); }
QColor Theme::quaternary(const QPalette& palette) { return primary(palette, 0.10); }
QColor Theme::accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }

bool Theme::isDark(const QPalette& palette) {
  // Lightness runs from 0 to 255, so the window background is split at the middle.
  return palette.color(QPalette::Window).lightness() < 128;
}

QColor Theme::system(SystemColor color, const QPalette& palette) {
  const bool dark = isDark(palette);
  switch (color) {
    case SystemColor::blue: return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    case SystemColor::green: return dark ? QColor(48, 209, 88) : QColor(40, 180, 70);
    case SystemColor::orange: return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
    case SystemColor::red: return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
    case SystemColor::yellow: return dark ? QColor(255, 214, 10) : QColor(255, 204, 0);
  }
  return primary(palette);
}

bool Theme::hasSymbol(std::string_view name) {
  ensureResources();
  return QFile::exists(symbolPath(name));
}

std::vector<QString> Theme::symbolNames() {
  ensureResources();
  std::vector<QString> names;
  // Cuts the four characters of ".png", so "checkmark.circle.fill.png" becomes a name that
  // symbol() accepts; the dots inside the name stay.
  for (const QString& file : QDir(kSymbolFolder).entryList(QDir::Files, QDir::Name)) names.push_back(file.chopped(4));
  return names;
}

QIcon Theme::symbol(std::string_view name, const QColor& color) {
  if (!hasSymbol(name)) return {};
  QPixmap image(symbolPath(name));
  // The images are black shapes: paint the colour through their alpha.
  QPainter painter(&image);
  // SourceIn keeps the image's alpha and replaces its colour, so soft edges stay soft and the
  // empty ground stays empty.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), color);
  // Painting has to end before the icon takes its copy of the pixmap.
  painter.end();
  return QIcon(image);
}

QIcon Theme::volumeIcon() {
  ensureResources();
  return QIcon(QStringLiteral(":/tolvane/volume-icon.png"));
}

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QFont pixelFont(int pixels) {
  QFont font = Theme::font(TextStyle::body);
  font.setPixelSize(pixels);
  return font;
}

QFont pixelFont(int pixels, QFont::Weight weight) {
  QFont font = pixelFont(pixels);
  font.setWeight(weight);
  return font;
}

void setTextColour(QWidget* widget, const QColor& colour) {
  // Starting from the widget's current palette keeps its other roles as they are.
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

void setTextColour(QWidget* widget, const QColor& colour, QPalette::ColorRole alsoRole) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(alsoRole, colour);
  widget->setPalette(palette);
}

}  // namespace tolvane::app
