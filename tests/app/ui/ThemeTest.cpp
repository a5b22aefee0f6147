/*
 * Checks what Theme gives the views: font sizes and hints, label and system colours under a light
 * and a dark palette, and the bundled symbol images. The tests read Theme through its static
 * functions and compare the result with literal values or with the palette itself, so no window is
 * needed for them. The last test is different: through grabSymbolSheet it lays out the symbols
 * from Theme::symbolNames() in a widget and saves a picture for each palette, to be looked at
 * rather than compared.
 */
#include "app/support/Grab.h"
#include "app/support/UiTestSupport.h"
#include "app/ui/Theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QLabel>

#include <gtest/gtest.h>

namespace tolvane::app {
namespace {

using test::darkPalette;
using test::lightPalette;

TEST(ThemeTest, FontsArePixelSized) {
  const std::vector<std::pair<TextStyle, int>> sizes = {
      {TextStyle::title2, 17}, {TextStyle::title3, 15},      {TextStyle::headline, 13}, {TextStyle::body, 13},
      {TextStyle::callout, 12}, {TextStyle::subheadline, 11}, {TextStyle::caption, 10}};
  for (const auto& [style, pixels] : sizes) {
    const QFont font = Theme::font(style);
    EXPECT_EQ(font.pixelSize(), pixels);
    // QFont reports a point size of -1 once its size has been set in pixels, so this fails if a
    // style goes back to points, which would scale with the screen's DPI.
    EXPECT_EQ(font.pointSize(), -1) << "sized in points";
    // Checks both directions at once: headline has to be bold and the other styles must not be.
    // Body and headline share 13 pixels, so weight is what tells them apart here.
    EXPECT_EQ(font.bold(), style == TextStyle::headline);
    EXPECT_EQ(Theme::monospaceFont(style).pixelSize(), pixels);
  }
}

// What the app controls: the family it asks for and the hints that pick a fixed-pitch substitute,
// whatever else the machine has installed (a monospace alias that names a proportional font too).
TEST(ThemeTest, CodeSpansAskForDejaVuSansMonoWithAFixedPitchHint) {
  const QFont font = Theme::monospaceFont(TextStyle::body);
  EXPECT_TRUE(font.fixedPitch());
  EXPECT_EQ(font.styleHint(), QFont::Monospace);
  // A bare pointer is read up to the terminating zero, so the constant has to be backed by a
  // zero-terminated string.
  const QString family = QString::fromUtf8(Theme::kMonospaceFamily.data());
  // The request above can be checked on any machine, but the match below needs the font itself, so
  // its absence skips the test instead of failing it.
  if (!QFontDatabase::hasFamily(family)) GTEST_SKIP() << "DejaVu Sans Mono is not installed (fonts-dejavu-core)";
  EXPECT_EQ(font.family(), family);
  // QFont repeats what was asked for; QFontInfo tells which font was matched, so a silent
  // substitute shows up here.
  const QFontInfo resolved(font);
  EXPECT_EQ(resolved.family(), family);
  EXPECT_TRUE(resolved.fixedPitch());
}

TEST(ThemeTest, LabelColoursAreTheTextColourAtFallingOpacity) {
  for (const QPalette& palette : {lightPalette(), darkPalette()}) {
    const QColor text = palette.color(QPalette::WindowText);
    EXPECT_EQ(Theme::primary(palette), text);
    for (const auto& [colour, alpha] : {std::pair{Theme::secondary(palette), 0.50}, std::pair{Theme::tertiary(palette), 0.26},
                                        std::pair{Theme::quaternary(palette), 0.10}}) {
      // rgb() leaves the opacity out, so this compares the colour alone and the next line the
      // alpha alone.
      EXPECT_EQ(colour.rgb(), text.rgb());
      // An alpha held in 255 steps turns 0.26 into 66/255, about 0.259, so an exact comparison
      // would be too strict.
      EXPECT_NEAR(colour.alphaF(), alpha, 0.01);
    }
    EXPECT_EQ(Theme::accent(palette), palette.color(QPalette::Highlight));
  }
}

TEST(ThemeTest, SystemColoursHaveADarkVariantChosenByTheWindowsLightness) {
  EXPECT_FALSE(Theme::isDark(lightPalette()));
  EXPECT_TRUE(Theme::isDark(darkPalette()));
  for (const auto colour : {SystemColor::blue, SystemColor::green, SystemColor::orange, SystemColor::red, SystemColor::yellow}) {
    EXPECT_NE(Theme::system(colour, lightPalette()), Theme::system(colour, darkPalette()));
  }
}

TEST(ThemeTest, EverySymbolTheViewsNameHasABundledImage) {
  const char* const used[] = {"exclamationmark.triangle.fill", "checkmark.circle.fill", "externaldrive.badge.plus",
                              "square.and.pencil", "externaldrive", "play.fill", "externaldrive.badge.xmark",
                              "eject.fill", "xmark.circle.fill", "triangleshape.fill", "terminal", "plus", "minus",
                              "internaldrive", "info.circle", "folder.fill", "exclamationmark.shield", "circle",
                              "bolt.fill", "arrow.up.right.square", "arrow.down", "arrow.up", "questionmark.circle",
                              "multiply.circle.fill", "inset.filled.circle", "eye.slash", "arrow.up.forward.square"};
  for (const char* name : used) {
    EXPECT_TRUE(Theme::hasSymbol(name)) << name;
    const QIcon icon = Theme::symbol(name, Qt::red);
    ASSERT_FALSE(icon.isNull()) << name;
    // Tinted: every painted pixel takes the colour.
    const QImage image = icon.pixmap(64, 64).toImage();
    bool painted = false;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        // Faint edge pixels are left out: with premultiplied 8-bit storage a low alpha loses
        // colour precision, and the exact comparison below would fail on rounding.
        if (pixel.alpha() < 128) continue;
        painted = true;
        ASSERT_EQ(pixel.rgb(), QColor(Qt::red).rgb()) << name;
      }
    }
    // Without this flag a fully transparent image would pass, because the loop would skip each of
    // its pixels.
    EXPECT_TRUE(painted) << name;
  }
  EXPECT_TRUE(Theme::symbol("no.such.symbol", Qt::red).isNull());
  EXPECT_FALSE(Theme::volumeIcon().pixmap(128, 128).isNull());
}

// Lays the symbols out three to a row, each taking an image column and a caption column: index 4
// lands in row 1, columns 2 and 3. The labels are children of the sheet and go with it on return.
void grabSymbolSheet(const QPalette& palette, const QString& state) {
  QWidget sheet;
  sheet.setPalette(palette);
  sheet.setAutoFillBackground(true);
  auto* grid = new QGridLayout(&sheet);
  int index = 0;
  for (const QString& name : Theme::symbolNames()) {
    auto* image = new QLabel(&sheet);
    image->setPixmap(Theme::symbol(name.toStdString(), Theme::primary(palette)).pixmap(24, 24));
    auto* caption = new QLabel(name, &sheet);
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(Theme::font(TextStyle::caption));
    grid->addWidget(image, index / 3, (index % 3) * 2);
    grid->addWidget(caption, index / 3, (index % 3) * 2 + 1);
    ++index;
  }
  auto* volume = new QLabel(&sheet);
  volume->setPixmap(Theme::volumeIcon().pixmap(64, 64));
  // index is now the number of symbols, so this row lies below the last one: 7 symbols end in row
  // 2 and this is row 3; 6 end in row 1 and row 2 stays empty.
  grid->addWidget(volume, index / 3 + 1, 0, 1, 2);
  auto* fonts = new QLabel(&sheet);
  fonts->setText(QStringLiteral("title2 17 · body 13 · caption 10"));
  fonts->setFont(Theme::font(TextStyle::title2));
  grid->addWidget(fonts, index / 3 + 1, 2, 1, 4);
  sheet.show();
  test::grabToScreenshot(sheet, QStringLiteral("theme"), state);
}

TEST(ThemeTest, SymbolSheet) {
  grabSymbolSheet(lightPalette(), QStringLiteral("symbols-light"));
  grabSymbolSheet(darkPalette(), QStringLiteral("symbols-dark"));
}

}  // namespace
}  // namespace tolvane::app
