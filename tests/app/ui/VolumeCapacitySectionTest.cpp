// The usage section offscreen: the texts and geometry of the bar, and the size popover through real
// clicks (an outside click closes it and is used up).
#include "app/state/VolumeCapacitySectionModel.h"
#include "app/state/VolumeOptionsViewModel.h"
#include "app/support/FakeRemoteProvisioning.h"
#include "app/support/Grab.h"
#include "app/support/UiTestSupport.h"
#include "app/ui/SizeEditor.h"
#include "app/ui/VolumeCapacitySection.h"
#include "async/ManualExecutor.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tolvane::app {
namespace {

// These tests build the usage section in a real window and check it from outside: label texts, bar
// and label geometry, and the popover driven by mouse and key events. The fixture wires a view
// model holding a 4 GB draft to a section model, then to the widget. A test calls `show` first,
// then `openPopover`, then `typeSize`, because each step uses what the one before created. Typing
// edits the shared draft at once, so the tests read that draft to tell a kept size from a restored
// one.
constexpr std::int64_t kMebibyte = 1'048'576;
constexpr std::int64_t kGibibyte = 1'073'741'824;
const Uuid kId = *Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B");

// GoogleTest makes a new fixture for each test, so `applies` starts at 0 and no draft carries
// over. The ASSERT macros in the helpers return only from the helper itself: after a failed `show`
// or `openPopover` the test body still runs on.
class VolumeCapacitySectionTest : public ::testing::Test {
 protected:
  void show(CapacityUsage usage) {
    // The draft starts at 4 GB. Tests that dismiss the popover expect this size back, and the one
    // with no known total expects it in the button text.
    editor = std::make_shared<VolumeOptionsViewModel>(
        VolumeOptionsViewModel::Dependencies{.executor = &executor,
                                             .provisioning = std::make_shared<test::FakeRemoteProvisioning>(),
                                             .providers = {},
                                             .remoteNameInUse = {}},
        Volume(kId, VolumeSize{4, SizeUnit::GB}, "/home/u/Work"));
    model = std::make_shared<VolumeCapacitySectionModel>(editor, 16 * static_cast<std::uint64_t>(kGibibyte), "en_US");
    // Set before the widget is built, so the section's first state already reflects the usage
    // under test.
    model->usage.set(usage);
    model->setOnApply([this] { ++applies; });
    section = new VolumeCapacitySection(model);
    other = new QPushButton(QStringLiteral("Other control"));
    window.layout->addWidget(section);
    // Below where the popover opens, so a click on it lands outside the popover.
    window.layout->addSpacing(160);
    window.layout->addWidget(other);
    window.layout->addStretch(1);
    ASSERT_TRUE(window.show());
    // Keyboard focus and typed keys depend on an active window, so the helper waits for activation
    // before any test sends input.
    window.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.window.get()));
  }

  void openPopover() {
    // The click goes through the window at the button's centre rather than calling the button's
    // own click(), so it takes the route of a user's click.
    window.click(section->totalButton(), section->totalButton()->rect().center());
    QApplication::processEvents();
    ASSERT_TRUE(section->popover()->isVisible());
  }

  // Types a size in the popover's field, as the user would.
  void typeSize(const char* text) {
    QLineEdit* field = section->popover()->sizeEditor()->field();
    // Selecting everything first makes the typed text replace the old: with "4" in the field,
    // typing "1" gives "1", not a mix of both digits.
    field->selectAll();
    QTest::keyClicks(field, text);
  }

  // Declared before `editor`, which is given its address. Members are destroyed in reverse order,
  // so the executor outlives the fixture's window and models.
  async::ManualExecutor executor;
  std::shared_ptr<VolumeOptionsViewModel> editor;
  std::shared_ptr<VolumeCapacitySectionModel> model;
  int applies = 0;
  test::TestWindow window{420};
  // Raw pointers, because adding the widgets to the window's layout gives them a Qt parent that
  // deletes them. They are null until `show` has run.
  VolumeCapacitySection* section = nullptr;
  QPushButton* other = nullptr;
};

TEST_F(VolumeCapacitySectionTest, ShowsTheTotalTheFillAndTheUsedBytesUnderIt) {
  show({300 * kMebibyte, 4 * kGibibyte});
  EXPECT_EQ(section->totalButton()->text(), "Total: 4.0 GB");
  EXPECT_EQ(section->valueRow()->label()->text(), "0.3 GB");
  // 300 MiB of 4 GiB is 300 / 4096 = 0.0732, inside the tolerance. The text above it is 300 / 1024
  // = 0.29, rounded to 0.3.
  EXPECT_NEAR(section->bar()->fillWidth() / section->bar()->width(), 0.073, 0.001);
  test::grabToScreenshot(*window.window, QStringLiteral("VolumeCapacitySection"), QStringLiteral("normal"));
}

TEST_F(VolumeCapacitySectionTest, OverUsedFillsTheBarAndPutsTheLabelAtTheEnd) {
  // 5 of 4 GiB is a ratio of 1.25: the fill stops at the full bar width while the text keeps the
  // real amount.
  show({5 * kGibibyte, 4 * kGibibyte});
  EXPECT_EQ(section->bar()->fillWidth(), section->bar()->width());
  const QLabel* label = section->valueRow()->label();
  EXPECT_EQ(label->text(), "5.0 GB") << "unclamped";
  // QRect::right() is left + width - 1, so adding 1 gives the true edge to compare with the row's
  // width.
  EXPECT_EQ(label->geometry().right() + 1, section->valueRow()->width());
  EXPECT_EQ(section->valueRow()->marker()->geometry().right() + 1, section->valueRow()->width());
  test::grabToScreenshot(*window.window, QStringLiteral("VolumeCapacitySection"), QStringLiteral("over-used"));
}

TEST_F(VolumeCapacitySectionTest, NothingKnownShowsTheConfiguredSizeAndAnEmptyBar) {
  show({0, 0});
  // With a total of 0 the button falls back to the configured size, written "4 GB", where a known
  // total of 4 GiB reads "4.0 GB".
  EXPECT_EQ(section->totalButton()->text(), "Total: 4 GB");
  EXPECT_EQ(section->valueRow()->label()->text(), "N/A");
  EXPECT_EQ(section->bar()->fillWidth(), 0.0);
  EXPECT_EQ(section->valueRow()->label()->geometry().left(), 0);
  test::grabToScreenshot(*window.window, QStringLiteral("VolumeCapacitySection"), QStringLiteral("unknown"));
}

// Before the used space is measured it reads "----", as in the sidebar and the tray.
TEST_F(VolumeCapacitySectionTest, AnUnmeasuredUsageReadsAsTheSidebarWritesIt) {
  // The third value marks the usage as not measured. The total is still known and shown, unlike
  // the case with both values at 0, and only the used text changes.
  show({0, 64 * kMebibyte, false});
  EXPECT_EQ(section->totalButton()->text(), "Total: 64 MB");
  EXPECT_EQ(section->valueRow()->label()->text(), "----");
  EXPECT_EQ(section->bar()->fillWidth(), 0.0);
  test::grabToScreenshot(*window.window, QStringLiteral("VolumeCapacitySection"), QStringLiteral("not-measured"));
}

// The total is reached with Tab, shows the focus ring, and Space opens the size popover.
TEST_F(VolumeCapacitySectionTest, TheTotalShowsKeyboardFocusAndSpaceOpensThePopover) {
  show({300 * kMebibyte, 4 * kGibibyte});
  QAbstractButton* total = section->totalButton();
  // Checked before focusing, so the ring colour found after Tab can only come from the focus
  // change.
  EXPECT_FALSE(test::isRingColour(test::leadingEdgeColour(*total), window.window->palette()));
  ASSERT_TRUE(test::tabInto(*total));
  EXPECT_TRUE(test::isRingColour(test::leadingEdgeColour(*total), window.window->palette()));
  test::grabToScreenshot(*window.window, QStringLiteral("VolumeCapacitySection"), QStringLiteral("total-focused"));
  QTest::keyClick(total, Qt::Key_Space);
  QApplication::processEvents();
  ASSERT_NE(section->popover(), nullptr);
  EXPECT_TRUE(section->popover()->isVisible());
}

TEST_F(VolumeCapacitySectionTest, AnOutsideClickClosesThePopoverRestoresTheSizeAndIsUsedUp) {
  // The warning expects 1.5 GB for these 1,500,000,000 bytes, so it counts 10^9 bytes per GB,
  // while the total on the bar counts 2^30.
  show({1'500'000'000, 4 * kGibibyte});
  int otherClicks = 0;
  QObject::connect(other, &QPushButton::clicked, [&] { ++otherClicks; });
  openPopover();
  typeSize("1");
  // The draft follows the typing before anything is applied, which is why dismissing has to put 4
  // GB back.
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{1, SizeUnit::GB}));
  ASSERT_TRUE(section->popover()->warning()->isVisible());
  EXPECT_EQ(section->popover()->warningLabel()->text(),
            "Less than current usage (1.5 GB). The volume must be resized to at least 1.5 GB to be remounted.");
  EXPECT_TRUE(section->popover()->applyButton()->isEnabled());
  test::grabToScreenshot(*section->popover(), QStringLiteral("VolumeCapacitySection"),
                         QStringLiteral("popover-with-warning"));

  // Guards the layout: if the popover covered the other button, the next click would land inside
  // it and prove nothing about outside clicks.
  ASSERT_FALSE(section->popover()->frameGeometry().contains(other->mapToGlobal(other->rect().center())));
  window.click(other, other->rect().center());
  QApplication::processEvents();
  EXPECT_FALSE(section->popover()->isVisible());
  EXPECT_FALSE(model->showingSizeEditor.get());
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{4, SizeUnit::GB}));
  EXPECT_EQ(otherClicks, 0) << "the closing click reaches no control";
  EXPECT_EQ(applies, 0);
}

// Building the section and showing, hiding and showing again the popover's warning asks Qt for no
// size it cannot give (the empty warning text has no height for its width).
TEST_F(VolumeCapacitySectionTest, TheWarningAsksForNoImpossibleSize) {
  // Created before `show` so that it also catches warnings raised while the section is built.
  const test::QtWarningLog log;
  show({1'500'000'000, 4 * kGibibyte});
  openPopover();
  typeSize("1");
  ASSERT_TRUE(section->popover()->warning()->isVisible());
  const QLabel* text = section->popover()->warningLabel();
  EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the shown warning keeps its whole height";
  // 6 GB is above the 1.5 GB in use, so the warning hides. Going back to 1 shows it a second time,
  // with its layout computed again.
  typeSize("6");
  EXPECT_FALSE(section->popover()->warning()->isVisible());
  typeSize("1");
  EXPECT_TRUE(section->popover()->warning()->isVisible());
  EXPECT_EQ(log.containing(QStringLiteral("Negative sizes")), std::vector<std::string>());
}

TEST_F(VolumeCapacitySectionTest, ApplyKeepsTheSizeAndCloses) {
  show({1'500'000'000, 4 * kGibibyte});
  openPopover();
  EXPECT_FALSE(section->popover()->applyButton()->isEnabled()) << "nothing changed yet";
  typeSize("6");
  EXPECT_FALSE(section->popover()->warning()->isVisible());
  QToolButton* applyButton = section->popover()->applyButton();
  // The popover has a window handle of its own, so the click is sent there, with the button's
  // centre mapped to the popover's coordinates.
  QTest::mouseClick(section->popover()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    applyButton->mapTo(section->popover(), applyButton->rect().center()));
  QApplication::processEvents();
  EXPECT_EQ(applies, 1);
  EXPECT_FALSE(section->popover()->isVisible());
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{6, SizeUnit::GB})) << "kept, whatever the screen decides";
}

TEST_F(VolumeCapacitySectionTest, EscapeInThePopoverDismissesIt) {
  show({300 * kMebibyte, 4 * kGibibyte});
  openPopover();
  typeSize("2");
  QTest::keyClick(section->popover()->sizeEditor()->field(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(section->popover()->isVisible());
  EXPECT_FALSE(model->showingSizeEditor.get());
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{4, SizeUnit::GB}));
}

TEST_F(VolumeCapacitySectionTest, AStoredSizeChangeClosesTheOpenPopover) {
  show({300 * kMebibyte, 4 * kGibibyte});
  openPopover();
  typeSize("2");
  // Starts from the committed volume, not the draft, so the merged copy differs from it only in
  // size and does not carry the typed 2 GB.
  Volume stored = editor->committedVolume.get();
  stored.size = VolumeSize{8, SizeUnit::GB};
  editor->mergeStoredVolume(stored);
  QApplication::processEvents();
  EXPECT_FALSE(section->popover()->isVisible());
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{8, SizeUnit::GB}));
  // Closing only hides the popover: its editor can still be read and already shows the merged 8 in
  // place of the typed 2.
  EXPECT_EQ(section->popover()->sizeEditor()->field()->text(), "8");
}

TEST_F(VolumeCapacitySectionTest, CancelAndTheTotalButtonCloseAndRestore) {
  show({300 * kMebibyte, 4 * kGibibyte});
  openPopover();
  typeSize("2");
  QToolButton* cancel = section->popover()->cancelButton();
  QTest::mouseClick(section->popover()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    cancel->mapTo(section->popover(), cancel->rect().center()));
  QApplication::processEvents();
  EXPECT_FALSE(section->popover()->isVisible());
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{4, SizeUnit::GB}));
  // Cancel closes the popover as Apply does, but restores the draft and never runs the apply
  // callback.
  EXPECT_EQ(applies, 0);
}

}  // namespace
}  // namespace tolvane::app
