/*
 * Drives two stacked option rows in a real test window with simulated mouse and keyboard input.
 * The fixture feeds each toggled signal of the first row back into its setOn, so a click goes from
 * the row to the signal and back into the drawn state. The tests then compare the row, its inner
 * switch and the recorded signals, which must agree. Other tests read the label's markup, hover
 * state and single pixels of the separator, and save screenshots.
 */
#include "app/support/Grab.h"
#include "app/support/UiTestSupport.h"
#include "app/ui/OptionCheckboxRow.h"
#include "app/ui/Switch.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

namespace tolvane::app {
namespace {

const QString kLabel = QStringLiteral("Hide from the file manager");
const QString kCaption = QStringLiteral("Mounts with `x-gvfs-hide`, so the volume is not listed.\nIts folder still works.");

class OptionCheckboxRowTest : public ::testing::Test {
 protected:
  // Declared before the rows, so the window exists before any row is built and added to its
  // layout.
  test::TestWindow window;
  OptionCheckboxRow* row = new OptionCheckboxRow(kLabel, kCaption);
  OptionCheckboxRow* last = new OptionCheckboxRow(QStringLiteral("Save on unmount"), QStringLiteral("Short caption."));

  void SetUp() override {
    // Without spacing the rows touch, so the bottom pixel line of a row belongs to that row and
    // not to a gap.
    window.layout->setSpacing(0);
    window.layout->addWidget(row);
    window.layout->addWidget(last);
    last->setLast(true);
    // The parent owns the value: it renders back what the row reports.
    QObject::connect(row, &OptionCheckboxRow::toggled, row, &OptionCheckboxRow::setOn);
    // A fatal failure in SetUp makes gtest skip the test body, so no test clicks into a window
    // that did not appear.
    ASSERT_TRUE(window.show());
  }

  // The label's text is markup, so it is run through a document to compare only the characters a
  // user would read.
  static QString labelPlainText(const OptionCheckboxRow& r) {
    QTextDocument document;
    document.setHtml(r.labelLabel()->text());
    return document.toPlainText();
  }
};

TEST_F(OptionCheckboxRowTest, AClickAnywhereInTheRowFlipsTheOptionOnce) {
  QSignalSpy toggled(row, &OptionCheckboxRow::toggled);
  const QRect rowRect = row->rect();
  // All points are in row coordinates. The children's centres are mapped up to the row because the
  // click is sent relative to it.
  const QPoint points[] = {
      row->labelLabel()->mapTo(row, row->labelLabel()->rect().center()),
      row->captionLabel()->mapTo(row, row->captionLabel()->rect().center()),
      row->switchControl()->mapTo(row, row->switchControl()->rect().center()),
      QPoint(2, 2),                                     // the inset
      QPoint(rowRect.right() - 2, rowRect.bottom() - 2),  // the corner below the switch
      QPoint(row->switchControl()->x() - 3, rowRect.center().y()),  // between text and switch
  };
  bool expected = false;
  for (const QPoint& point : points) {
    window.click(row, point);
    expected = !expected;
    // This has to be fatal: takeFirst on the next line needs a recorded signal to remove.
    ASSERT_EQ(toggled.count(), 1) << point.x() << "," << point.y();
    // Taking the signal out empties the spy, so each pass can expect a count of exactly 1. The six
    // points give true, false, true, false, true, false.
    EXPECT_EQ(toggled.takeFirst().at(0).toBool(), expected);
    EXPECT_EQ(row->isOn(), expected);
    EXPECT_EQ(row->switchControl()->isOn(), expected);
  }
}

TEST_F(OptionCheckboxRowTest, SpaceFlipsItFromTheKeyboard) {
  QSignalSpy toggled(row, &OptionCheckboxRow::toggled);
  row->setFocus();
  QTest::keyClick(row, Qt::Key_Space);
  EXPECT_EQ(toggled.count(), 1);
  EXPECT_TRUE(row->isOn());
}

// setOn must stay silent. The fixture calls it in answer to toggled, so a signal from it would
// turn rendering into a second report.
TEST_F(OptionCheckboxRowTest, RenderingTheValueReportsNothing) {
  QSignalSpy toggled(row, &OptionCheckboxRow::toggled);
  row->setOn(true);
  EXPECT_TRUE(row->switchControl()->isOn());
  EXPECT_EQ(toggled.count(), 0);
}

TEST_F(OptionCheckboxRowTest, ADirtyLabelGainsAnAsteriskInItalics) {
  EXPECT_EQ(labelPlainText(*row), kLabel);
  EXPECT_FALSE(row->labelLabel()->text().contains(QStringLiteral("<i>")));
  row->setDirty(true);
  EXPECT_EQ(labelPlainText(*row), kLabel + QStringLiteral(" *"));
  QTextDocument document;
  document.setHtml(row->labelLabel()->text());
  // This is the first fragment of the first block, so the format checked is that of the label's
  // own words and not just of the asterisk.
  const QTextCharFormat labelFormat = document.begin().begin().fragment().charFormat();
  EXPECT_TRUE(labelFormat.fontItalic());
  EXPECT_GE(labelFormat.fontWeight(), QFont::Bold);
  row->setDirty(false);
  EXPECT_EQ(labelPlainText(*row), kLabel);
}

TEST_F(OptionCheckboxRowTest, TheHighlightFollowsThePointer) {
  QTest::mouseMove(window.handle(), window.at(row, row->rect().center()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return row->isHovered(); }, 1000));
  EXPECT_FALSE(last->isHovered());
  QTest::mouseMove(window.handle(), window.at(last, last->rect().center()));
  // Both conditions are awaited together, since leaving one row and entering the other may arrive
  // as separate events.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !row->isHovered() && last->isHovered(); }, 1000));
  EXPECT_EQ(row->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(OptionCheckboxRowTest, EveryRowButTheLastHasASeparator) {
  const QImage image = window.window->grab().toImage();
  const QColor background = window.window->palette().color(QPalette::Window);
  const auto bottomOf = [&](const QWidget* w) {
    return image.pixelColor(window.at(w, QPoint(w->width() / 2, w->height() - 1)));
  };
  // Samples two pixels above the bottom line. In a row 60 high, bottomOf reads y 59 and this reads
  // y 57, which shows that the separator is thin and lies at the very edge.
  const auto aboveBottomOf = [&](const QWidget* w) {
    return image.pixelColor(window.at(w, QPoint(w->width() / 2, w->height() - 3)));
  };
  EXPECT_NE(bottomOf(row).rgb(), background.rgb());
  EXPECT_EQ(aboveBottomOf(row).rgb(), background.rgb());
  // SetUp called setLast(true) on this row, so its bottom line keeps the window's background.
  EXPECT_EQ(bottomOf(last).rgb(), background.rgb());
}

TEST_F(OptionCheckboxRowTest, Screenshots) {
  test::grabToScreenshot(*window.window, QStringLiteral("optionRow"), QStringLiteral("clean"));
  row->setOn(true);
  row->setDirty(true);
  test::grabToScreenshot(*window.window, QStringLiteral("optionRow"), QStringLiteral("dirty-on"));
  QTest::mouseMove(window.handle(), window.at(row, row->rect().center()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return row->isHovered(); }, 1000));
  test::grabToScreenshot(*window.window, QStringLiteral("optionRow"), QStringLiteral("hovered"));
  QTest::mouseMove(window.handle(), window.at(last, last->rect().center()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return last->isHovered(); }, 1000));
  test::grabToScreenshot(*window.window, QStringLiteral("optionRow"), QStringLiteral("last-hovered"));

  // A second window carries the dark palette. Its row is not connected to setOn, which is enough
  // because it is only rendered.
  test::TestWindow dark(360, test::darkPalette());
  auto* darkRow = new OptionCheckboxRow(kLabel, kCaption);
  darkRow->setOn(true);
  dark.layout->addWidget(darkRow);
  ASSERT_TRUE(dark.show());
  test::grabToScreenshot(*dark.window, QStringLiteral("optionRow"), QStringLiteral("dark"));
}

}  // namespace
}  // namespace tolvane::app
