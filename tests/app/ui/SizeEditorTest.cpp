/*
 * Drives a size editor with key presses and mouse clicks and checks that the model, the number
 * field, the unit menu and the caption agree. The fixture's open() puts an editor on a shared
 * model, and a test must call it before using either, since both pointers start null. Input
 * travels from the widgets to the model and back into the texts; some tests change the model
 * directly to check the other direction. Limits follow from the memory size passed in, not from
 * the machine.
 */
#include "app/state/SizeEditorModel.h"
#include "app/support/Grab.h"
#include "app/support/UiTestSupport.h"
#include "app/ui/SizeEditor.h"
#include "app/ui/Theme.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace tolvane::app {
namespace {

constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;

class SizeEditorTest : public ::testing::Test {
 protected:
  // The floor is in MB and the content in bytes: 150 shows as "150 MB" and 1'500'000'000 as "1.5
  // GB". The default 16 GB of memory puts the maximum at 75%, which is 12 GB.
  void open(VolumeSize size, std::uint64_t memory = 16 * kGiB, std::string locale = "en_US",
            std::optional<std::int64_t> floor = std::nullopt, std::optional<std::int64_t> content = std::nullopt) {
    model = std::make_shared<SizeEditorModel>(size, memory, std::move(locale), floor, content);
    editor = new SizeEditor(model);
    window.layout->addWidget(editor);
    ASSERT_TRUE(window.show());
  }

  [[nodiscard]] QColor statusColour() const { return editor->statusLabel()->palette().color(QPalette::WindowText); }
  [[nodiscard]] QColor red() const { return Theme::system(SystemColor::red, editor->palette()); }

  test::TestWindow window{380};
  std::shared_ptr<SizeEditorModel> model;
  SizeEditor* editor = nullptr;
};

TEST_F(SizeEditorTest, TypingStoresTheNumberAndKeepsTheText) {
  open({4, SizeUnit::GB});
  EXPECT_EQ(editor->field()->text(), "4");
  EXPECT_EQ(editor->statusLabel()->text(),
            "Growing up to 4 GB of 16 GB system memory.\nRAM usage expands dynamically as you add files to the Tolvane.");
  EXPECT_NE(statusColour(), red());
  EXPECT_FALSE(editor->showsErrorOutline());
  EXPECT_FALSE(editor->contentLabel()->isVisible());
  test::grabToScreenshot(*window.window, QStringLiteral("sizeEditor"), QStringLiteral("valid"));

  // Selecting first makes the typed digits replace the 4 instead of joining it. 13 is over the 12
  // GB maximum but is still stored: the editor reports a bad size and does not clamp it.
  editor->field()->selectAll();
  QTest::keyClicks(editor->field(), QStringLiteral("13"));
  EXPECT_EQ(model->size(), (VolumeSize{13, SizeUnit::GB}));
  EXPECT_EQ(editor->statusLabel()->text(), "Cannot exceed 75% of system RAM (12 GB)");
  EXPECT_EQ(statusColour(), red());
  EXPECT_TRUE(editor->showsErrorOutline());
  EXPECT_FALSE(model->isValid());
  test::grabToScreenshot(*window.window, QStringLiteral("sizeEditor"), QStringLiteral("above-maximum"));

  editor->field()->selectAll();
  QTest::keyClicks(editor->field(), QStringLiteral("abc"));
  EXPECT_EQ(editor->field()->text(), "abc");
  // Text that is no number counts as 0 in the current unit, which falls under the 16 MB minimum.
  EXPECT_EQ(model->size(), (VolumeSize{0, SizeUnit::GB}));
  EXPECT_EQ(editor->statusLabel()->text(), "Must be at least 16 MB");
  test::grabToScreenshot(*window.window, QStringLiteral("sizeEditor"), QStringLiteral("below-minimum"));
}

TEST_F(SizeEditorTest, TheArrowsStepAndRewriteTheText) {
  open({512, SizeUnit::MB});
  editor->field()->selectAll();
  QTest::keyClicks(editor->field(), QStringLiteral("0064"));
  EXPECT_EQ(model->size(), (VolumeSize{64, SizeUnit::MB}));
  EXPECT_EQ(editor->field()->text(), "0064");
  window.click(editor->upButton(), editor->upButton()->rect().center());
  EXPECT_EQ(model->size(), (VolumeSize{128, SizeUnit::MB}));
  EXPECT_EQ(editor->field()->text(), "128");
  // The up arrow added 64. Two equal steps down from 128 would reach 0, so ending at 16 shows that
  // the minimum stops the arrows, unlike typing.
  window.click(editor->downButton(), editor->downButton()->rect().center());
  window.click(editor->downButton(), editor->downButton()->rect().center());
  EXPECT_EQ(model->size(), (VolumeSize{16, SizeUnit::MB}));
  EXPECT_FALSE(editor->downButton()->isEnabled()) << "at the bottom of the range";
  EXPECT_TRUE(editor->upButton()->autoRepeat());
}

TEST_F(SizeEditorTest, TheUnitMenuConvertsTheSize) {
  open({1500, SizeUnit::MB});
  editor->unitMenu()->setFocus();
  // The conversion rounds up: 1500 / 1024 is about 1.46 and becomes 2 GB, so the volume never
  // shrinks here. Going back gives 2 * 1024 = 2048 MB, not the first 1500.
  QTest::keyClick(editor->unitMenu(), Qt::Key_Down);
  EXPECT_EQ(editor->unitMenu()->currentText(), "GB");
  EXPECT_EQ(model->size(), (VolumeSize{2, SizeUnit::GB}));
  EXPECT_EQ(editor->field()->text(), "2");
  QTest::keyClick(editor->unitMenu(), Qt::Key_Up);
  EXPECT_EQ(model->size(), (VolumeSize{2048, SizeUnit::MB}));
  EXPECT_EQ(editor->field()->text(), "2048");
  // A size set by the parent shows in the field and the menu.
  model->setSize({3, SizeUnit::GB});
  EXPECT_EQ(editor->field()->text(), "3");
  EXPECT_EQ(editor->unitMenu()->currentText(), "GB");
}

TEST_F(SizeEditorTest, FloorAndContentCaptions) {
  open({100, SizeUnit::MB}, 16 * kGiB, "en_US", 150, 1'500'000'000);
  EXPECT_EQ(editor->statusLabel()->text(), "Must be at least 150 MB to fit folder content");
  EXPECT_TRUE(editor->contentLabel()->isVisible());
  EXPECT_EQ(editor->contentLabel()->text(),
            "This folder has 1.5 GB of content. It will be preserved inside the new Tolvane.");
  test::grabToScreenshot(*window.window, QStringLiteral("sizeEditor"), QStringLiteral("below-floor-with-content"));
  // 20000 MB is above the 12 GB maximum (12288 MB), so no size can fit and this caption replaces
  // the one about the floor.
  model->setFloorMB(20000);
  EXPECT_EQ(editor->statusLabel()->text(), "This folder is too large to fit in a Tolvane (max 12 GB on this computer)");
  test::grabToScreenshot(*window.window, QStringLiteral("sizeEditor"), QStringLiteral("folder-too-large"));
}

TEST_F(SizeEditorTest, GermanCaption) {
  open({2, SizeUnit::GB}, 2 * kGiB, "de_DE");
  EXPECT_EQ(editor->statusLabel()->text(), "Cannot exceed 75% of system RAM (1,5 GB)");
  test::grabToScreenshot(*window.window, QStringLiteral("sizeEditor"), QStringLiteral("german-above-maximum"));
}

TEST_F(SizeEditorTest, AHugeGigabyteEntryIsAboveTheMaximum) {
  open({1, SizeUnit::GB});
  editor->field()->selectAll();
  // This is 2^60, which fits in 64 bits, but times 1024 it is 2^70. Wrapped around, that would be
  // 0 and look too small; the conversion to MB must instead stop at the largest signed 64-bit
  // value, 2^63 - 1.
  QTest::keyClicks(editor->field(), QStringLiteral("1152921504606846976"));
  EXPECT_EQ(model->validation(), SizeValidation::aboveMaximum);
  EXPECT_EQ(editor->statusLabel()->text(), "Cannot exceed 75% of system RAM (12 GB)");
  QTest::keyClick(editor->unitMenu(), Qt::Key_Up);
  EXPECT_EQ(editor->field()->text(), "9223372036854775807");
}

TEST_F(SizeEditorTest, ItFollowsADarkPalette) {
  // A whole dark desktop palette: the arrows and the menu are buttons.
  QPalette dark = test::darkPalette();
  dark.setColor(QPalette::Button, QColor(60, 60, 60));
  dark.setColor(QPalette::ButtonText, QColor(255, 255, 255));
  window.window->setPalette(dark);
  open({4, SizeUnit::GB});
  test::grabToScreenshot(*window.window, QStringLiteral("sizeEditor"), QStringLiteral("valid-dark"));
  editor->field()->selectAll();
  QTest::keyClicks(editor->field(), QStringLiteral("13"));
  // Compared with the palette given to the window, not with red(): that helper reads the editor's
  // own palette and would also match if the dark one had never reached the editor.
  EXPECT_EQ(statusColour(), Theme::system(SystemColor::red, dark));
  test::grabToScreenshot(*window.window, QStringLiteral("sizeEditor"), QStringLiteral("above-maximum-dark"));
}

}  // namespace
}  // namespace tolvane::app
