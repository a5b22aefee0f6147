/*
 * Checks three small widgets: a button that tints under the pointer, a dot coloured by mount
 * state, and section titles. The button tests send mouse events through a shown window and wait on
 * the event loop, because hover and its fade arrive over time. The dot's colours are read straight
 * from the widget without showing it, and a helper lays out the states in a row for screenshots.
 * The title tests cover text, font, spacing and palette.
 */
#include "app/support/Grab.h"
#include "app/support/UiTestSupport.h"
#include "app/ui/HoverButton.h"
#include "app/ui/MountStateDot.h"
#include "app/ui/SectionTitle.h"
#include "app/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tolvane::app {
namespace {

TEST(HoverButtonTest, HoveredWhileEnabledItIsTintedAndShowsTheHand) {
  test::TestWindow window;
  auto* button = new HoverButton(QStringLiteral("Edit"));
  window.layout->addWidget(button, 0, Qt::AlignLeft);
  ASSERT_TRUE(window.show());
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  const QSize hint = button->sizeHint();
  // The padding is 18 px across and 8 px down in total, so a text 24 px wide asks for 42 px.
  EXPECT_EQ(hint.width(), button->fontMetrics().horizontalAdvance(QStringLiteral("Edit")) + 18);
  EXPECT_EQ(hint.height(), button->fontMetrics().height() + 8);

  QTest::mouseMove(window.handle(), window.at(button, button->rect().center()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->isHovered(); }, 1000));
  // The picture must wait for the full fill. It is compared with the faded-out button below, and a
  // grab in mid-fade would hold some weaker tint.
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->hoverFill() == 1.0; }, 1000)) << "the fill fades in";
  const QImage tinted = button->grab().toImage();
  test::grabToScreenshot(*window.window, QStringLiteral("hoverButton"), QStringLiteral("hovered"));

  QSignalSpy clicked(button, &HoverButton::clicked);
  window.click(button, button->rect().center());
  EXPECT_EQ(clicked.count(), 1);

  // The target is still inside the window but off the button, so the button has to notice the
  // pointer leaving it for its surroundings.
  QTest::mouseMove(window.handle(), QPoint(window.window->width() - 2, window.window->height() - 2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !button->isHovered(); }, 1000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->hoverFill() == 0.0; }, 1000)) << "and out";
  EXPECT_NE(button->grab().toImage().pixelColor(2, 2), tinted.pixelColor(2, 2));
}

TEST(HoverButtonTest, DisabledItHasNoTintAndNoHandCursor) {
  test::TestWindow window;
  auto* button = new HoverButton(QStringLiteral("Edit"));
  window.layout->addWidget(button, 0, Qt::AlignLeft);
  ASSERT_TRUE(window.show());
  const QColor background = window.window->palette().color(QPalette::Window);
  // Pixel (2, 2) lies in the corner, away from the text, so it shows the bare background or the
  // tint.
  EXPECT_EQ(button->grab().toImage().pixelColor(2, 2).rgb(), background.rgb());
  QTest::mouseMove(window.handle(), window.at(button, button->rect().center()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->isHovered(); }, 1000));

  // Some fill must be present before the button is disabled; otherwise the check for 0.0 would
  // pass without proving that the fade was cut short.
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->hoverFill() > 0.0; }, 1000));
  button->setEnabled(false);  // under the pointer
  // No event loop runs after setEnabled(), so the hover state, fill and cursor must all have
  // changed within that call.
  EXPECT_FALSE(button->isHovered());
  EXPECT_EQ(button->hoverFill(), 0.0) << "gone at once, not faded";
  EXPECT_NE(button->cursor().shape(), Qt::PointingHandCursor);
  const QImage disabled = button->grab().toImage();
  EXPECT_EQ(disabled.pixelColor(2, 2).rgb(), background.rgb()) << "no tint in the corner";
  test::grabToScreenshot(*window.window, QStringLiteral("hoverButton"), QStringLiteral("disabled-under-pointer"));

  QSignalSpy clicked(button, &HoverButton::clicked);
  window.click(button, button->rect().center());
  EXPECT_EQ(clicked.count(), 0);

  button->setEnabled(true);  // the pointer is still there
  // No new mouse move is sent after enabling, so the button must work out by itself that it is
  // hovered again.
  EXPECT_TRUE(button->isHovered());
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
}

TEST(MountStateDotTest, FillAndGlowFollowTheState) {
  const QPalette palette = test::lightPalette();
  MountStateDot dot;
  dot.setPalette(palette);
  struct Case {
    MountState state;
    QColor fill;
    bool glows;
  };
  const Case cases[] = {
      {MountState::mountingFromDisk(10), Theme::system(SystemColor::blue, palette), false},
      {MountState::unmountingToDisk(50), Theme::system(SystemColor::orange, palette), true},
      {MountState::syncing(0), Theme::system(SystemColor::blue, palette), false},
      {MountState::unmounted(), Theme::secondary(palette), false},
      {MountState::mounted(), Theme::system(SystemColor::green, palette), false},
  };
  for (const auto& c : cases) {
    dot.setMountState(c.state);
    dot.setEmphasized(false);
    EXPECT_EQ(dot.fillColor(), c.fill) << c.state.stateName();
    EXPECT_EQ(dot.glowColor().alpha() > 0, c.glows) << c.state.stateName();
    // Emphasis turns the fill white but leaves the glow as it was. One dot serves all cases, so
    // each round first switches emphasis off again.
    dot.setEmphasized(true);
    EXPECT_EQ(dot.fillColor(), QColor(Qt::white)) << c.state.stateName();
    EXPECT_EQ(dot.glowColor().alpha() > 0, c.glows) << "emphasized " << c.state.stateName();
  }
  // The dot is still emphasized from the last round, so this also shows that the glow keeps the
  // orange when the fill is white. The tolerance allows for rounding: an 8-bit alpha of 128 is
  // 0.502.
  dot.setMountState(MountState::unmountingToDisk(1));
  const QColor glow = dot.glowColor();
  EXPECT_EQ(glow.rgb(), Theme::system(SystemColor::orange, palette).rgb());
  EXPECT_NEAR(glow.alphaF(), 0.5, 0.01);
}

void grabDots(const QPalette& palette, bool emphasized, const QString& state) {
  test::TestWindow window(600, palette);
  if (emphasized) {
    // Emphasized dots are white, so the window takes the highlight colour to show them as they
    // would look on a selected row.
    QPalette selected = palette;
    selected.setColor(QPalette::Window, palette.color(QPalette::Highlight));
    window.window->setPalette(selected);
  }
  auto* row = new QHBoxLayout;
  window.layout->addLayout(row);
  for (const MountState s : {MountState::mountingFromDisk(0), MountState::unmountingToDisk(0), MountState::syncing(0),
                             MountState::unmounted(), MountState::mounted()}) {
    auto* dot = new MountStateDot;
    dot->setMountState(s);
    dot->setEmphasized(emphasized);
    auto* name = new QLabel(QString::fromUtf8(s.stateName().data(), static_cast<qsizetype>(s.stateName().size())));
    name->setFont(Theme::font(TextStyle::caption));
    row->addWidget(dot);
    row->addWidget(name);
  }
  ASSERT_TRUE(window.show());
  test::grabToScreenshot(*window.window, QStringLiteral("mountStateDot"), state);
}

TEST(MountStateDotTest, Screenshots) {
  grabDots(test::lightPalette(), false, QStringLiteral("light"));
  grabDots(test::lightPalette(), true, QStringLiteral("light-emphasized"));
  grabDots(test::darkPalette(), false, QStringLiteral("dark"));
}

TEST(SectionTitleTest, ShowsThePlainTextInCapitals) {
  SectionTitle title(QStringLiteral("remote storage <b>x</b>&"));
  EXPECT_EQ(title.text(), QStringLiteral("REMOTE STORAGE <B>X</B>&"));
  EXPECT_EQ(title.textFormat(), Qt::PlainText);
  EXPECT_EQ(title.title(), QStringLiteral("remote storage <b>x</b>&"));
  EXPECT_EQ(title.font().pixelSize(), 11);
  EXPECT_TRUE(title.font().bold());
  // 0.44 * 64 is 28.16, so the nearest step is 28 / 64 = 0.4375, well within the tolerance.
  EXPECT_NEAR(title.font().letterSpacing(), 0.44, 1.0 / 64);  // Qt keeps 1/64 px steps
}

TEST(SectionTitleTest, SubSectionTitleSpansTheWidthWithItsSpacing) {
  test::TestWindow window;
  auto* sub = new SubSectionTitle(QStringLiteral("Options"));
  window.layout->addWidget(new SectionTitle(QStringLiteral("Volume"), window.window.get()));
  window.layout->addWidget(sub);
  ASSERT_TRUE(window.show());
  EXPECT_EQ(sub->width(), window.window->width() - 16);
  EXPECT_EQ(sub->title()->x(), 8);
  EXPECT_EQ(sub->title()->y(), 16);
  // The 20 px are the 16 above the title, checked by its y, and 4 left below it.
  EXPECT_EQ(sub->height(), sub->title()->height() + 20);
  test::grabToScreenshot(*window.window, QStringLiteral("sectionTitle"), QStringLiteral("titles"));
}

TEST(SectionTitleTest, ATitleBuiltBeforeItsWindowFollowsTheWindowsPalette) {
  auto* section = new QWidget;
  auto* title = new SectionTitle(QStringLiteral("Usage"), section);
  test::TestWindow window{360, test::darkPalette()};
  window.layout->addWidget(section);
  // The title was built with no window above it, so a colour worked out only in its constructor
  // would come from the default palette. It has to be derived again when addWidget() brings the
  // section under the dark window.
  EXPECT_EQ(title->palette().color(QPalette::WindowText), Theme::secondary(test::darkPalette()));
}

}  // namespace
}  // namespace tolvane::app
