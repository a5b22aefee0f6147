// The options section offscreen, animations off: rows, the interval menu, the comparison choices,
// the tabs and the help link, over real preferences in a scratch file.
#include "app/state/AppPreferences.h"
#include "app/state/HelpPages.h"
#include "app/state/VolumeCapacitySectionModel.h"
#include "app/state/VolumeDetailHeaderModel.h"
#include "app/state/VolumeOptionsSectionModel.h"
#include "app/state/VolumeOptionsViewModel.h"
#include "app/support/FakeRemoteProvisioning.h"
#include "app/support/Grab.h"
#include "app/support/RecordingUiPorts.h"
#include "app/support/ScratchPreferences.h"
#include "app/support/UiTestSupport.h"
#include "app/ui/FocusRing.h"
#include "app/ui/OptionCheckboxRow.h"
#include "app/ui/RemoteStorageBlock.h"
#include "app/ui/Switch.h"
#include "app/ui/VolumeCapacitySection.h"
#include "app/ui/VolumeDetailHeader.h"
#include "app/ui/VolumeOptionsSection.h"
#include "async/ManualExecutor.h"

#include <QComboBox>
#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tolvane::app {
namespace {

using Descriptor = RemoteStorageProviderDescriptor;

// Clicks and keys go to the real widgets of the options section, and the tests check that they
// arrive in the editor's draft and that the draft in turn decides which rows, blocks and markers
// show. show() joins editor, model and section, so the options and the help address have to be
// settled before it. Slides are off except in one test, which lets visibility be read right after
// a click. The URL opener and the confirmation only record, and a test answers a question itself.
// The last test puts the header, capacity and options sections on one editor in dark colours.
const Uuid kSectionId = *Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B");

// Also used by the dark test at the end: an unnamed namespace reopened in the same source file is
// the same namespace.
Descriptor sectionProvider() {
  Descriptor descriptor;
  descriptor.id = "aws-s3";
  descriptor.displayName = "Amazon S3";
  descriptor.requiredFields = {{"bucket", Descriptor::FieldKind::text, "Bucket", std::nullopt}};
  return descriptor;
}

class VolumeOptionsSectionTest : public ::testing::Test {
 protected:
  // The options given here become the stored ones, so a row counts as edited only when it differs
  // from them.
  void show(VolumeOptions options = {}) {
    editor = std::make_shared<VolumeOptionsViewModel>(
        VolumeOptionsViewModel::Dependencies{.executor = &executor,
                                             .provisioning = std::make_shared<test::FakeRemoteProvisioning>(),
                                             .providers = {sectionProvider()},
                                             .remoteNameInUse = {}},
        Volume(kSectionId, VolumeSize{4, SizeUnit::GB}, "/home/u/Work", std::nullopt, options));
    model = std::make_shared<VolumeOptionsSectionModel>(editor, preferences.get(), helpAddress);
    section = new VolumeOptionsSection(model, opener, confirmation);
    // With a slide running, a block that was just switched off is still visible for a while, and
    // checks straight after a click would fail.
    section->setAnimated(false);
    window.layout->addWidget(section);
    ASSERT_TRUE(window.show());
  }

  void click(QWidget* widget) { window.click(widget, QPoint(widget->width() / 2, widget->height() / 2)); }

  void grab(const QString& state) {
    // Tabs and blocks change the height of the content, so the window is fitted to it before each
    // picture.
    window.window->adjustSize();
    QApplication::processEvents();
    // Parks the pointer in the bottom right corner, so that no row is drawn as hovered after the
    // last click.
    QTest::mouseMove(window.handle(), QPoint(window.window->width() - 2, window.window->height() - 2));
    QApplication::processEvents();
    test::grabToScreenshot(*window.window, QStringLiteral("VolumeOptionsSection"), state);
  }

  std::string helpAddress = "https://help.example.org/sync";
  async::ManualExecutor executor;
  test::ScratchPreferences preferences;
  test::RecordingUrlOpener opener;
  test::RecordingConfirmation confirmation;
  std::shared_ptr<VolumeOptionsViewModel> editor;
  std::shared_ptr<VolumeOptionsSectionModel> model;
  // Declared after the objects lent to the section, so it is destroyed before them and takes the
  // section with it.
  test::TestWindow window{480};
  VolumeOptionsSection* section = nullptr;
};

TEST_F(VolumeOptionsSectionTest, TheNormalTabAsStored) {
  show();
  EXPECT_TRUE(section->normalPage()->isVisible());
  EXPECT_FALSE(section->advancedPage()->isVisible());
  EXPECT_TRUE(section->normalTabButton()->isChecked());
  EXPECT_TRUE(section->row(OptionRow::periodicSyncEnabled)->isVisible());
  EXPECT_FALSE(section->intervalRow()->isVisible());
  EXPECT_FALSE(section->row(OptionRow::periodicSyncEnabled)->isLast());
  // row() gives null for an option that is not offered, so a caller that is unsure has to check
  // before using the result.
  EXPECT_EQ(section->row(OptionRow::fsEventsDisabled), nullptr) << "not offered here";
  EXPECT_TRUE(section->row(OptionRow::nobrowse)->isLast());
  EXPECT_EQ(section->row(OptionRow::nobrowse)->accessibleName(), "Hide from the file manager's sidebar");
  EXPECT_TRUE(section->helpLink()->isVisible());
  EXPECT_FALSE(section->hideHelpLinkButton()->isVisible());
  grab(QStringLiteral("normal"));
}

TEST_F(VolumeOptionsSectionTest, AClickOnARowFlipsItsOptionOnceAndMarksIt) {
  show();
  OptionCheckboxRow* row = section->row(OptionRow::mountAtLaunch);
  // The row and the switch inside it can both take a click. If both acted on the same one, the
  // option would flip twice and look untouched; the count tells that apart.
  int draftChanges = 0;
  const auto watch = editor->draft.observe([&](const Volume&) { ++draftChanges; });
  click(row);
  EXPECT_EQ(draftChanges, 1);
  EXPECT_FALSE(editor->draft.get().options.mountAtLaunch);
  EXPECT_FALSE(row->isOn());
  EXPECT_TRUE(row->isDirty());
  EXPECT_FALSE(section->row(OptionRow::nobrowse)->isDirty());
  // Hits the switch itself this time, near its corner. The marker goes because the value equals
  // the stored one again, not because of how often it was changed.
  window.click(row->switchControl(), QPoint(2, 2));
  EXPECT_TRUE(editor->draft.get().options.mountAtLaunch);
  EXPECT_FALSE(row->isDirty());
}

TEST_F(VolumeOptionsSectionTest, PeriodicSavingShowsTheMenuWhichWritesMinutes) {
  VolumeOptions options;
  // Deliberately a value the menu does not offer, to show that opening the menu does not replace
  // it with a listed one.
  options.periodicSyncIntervalMinutes = 10;
  show(options);
  click(section->row(OptionRow::periodicSyncEnabled));
  EXPECT_TRUE(editor->draft.get().options.periodicSyncEnabled);
  EXPECT_TRUE(section->intervalRow()->isVisible());
  EXPECT_TRUE(section->row(OptionRow::periodicSyncEnabled)->isLast()) << "the menu draws the closing line";
  // In a combo box -1 means that no entry is current.
  EXPECT_EQ(section->intervalMenu()->currentIndex(), -1) << "10 minutes is no entry";
  EXPECT_EQ(editor->draft.get().options.periodicSyncIntervalMinutes, 10);
  grab(QStringLiteral("periodic-on"));
  // Qt sends activated for a choice by the user and not for setCurrentIndex(), so the test emits
  // it. The signal alone does not move the combo box: entry 3 writes 60 minutes to the draft, and
  // "1 hour" shows because the menu follows that value.
  Q_EMIT section->intervalMenu()->activated(3);
  EXPECT_EQ(section->intervalMenu()->currentText(), "1 hour");
  EXPECT_EQ(editor->draft.get().options.periodicSyncIntervalMinutes, 60);
  EXPECT_FALSE(section->row(OptionRow::syncEnabled)->isDirty()) << "the interval carries no marker";

  // The keyboard moves through the menu the same way.
  window.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.window.get()));
  section->intervalMenu()->setFocus();
  // One step down from "1 hour" is the entry for 360 minutes, and it is written at once, with no
  // Return needed.
  QTest::keyClick(window.handle(), Qt::Key_Down);
  EXPECT_EQ(editor->draft.get().options.periodicSyncIntervalMinutes, 360);

  click(section->row(OptionRow::syncEnabled));
  EXPECT_FALSE(section->periodicBlock()->isVisible()) << "saving off takes the periodic block away";
}

TEST_F(VolumeOptionsSectionTest, TheAdvancedTabChoosesTheMethodAndHoldsTheRemoteBlock) {
  show();
  click(section->advancedTabButton());
  EXPECT_TRUE(section->advancedPage()->isVisible());
  EXPECT_FALSE(section->normalPage()->isVisible());
  EXPECT_TRUE(section->choiceRow(FileComparisonMethod::sizeAndModTime)->isChecked());
  EXPECT_FALSE(section->comparisonGroup()->isLast()) << "the remote block follows";
  grab(QStringLiteral("advanced"));

  click(section->choiceRow(FileComparisonMethod::checksum));
  EXPECT_EQ(editor->draft.get().options.persistenceFileComparisonMethod, FileComparisonMethod::checksum);
  EXPECT_TRUE(section->choiceRow(FileComparisonMethod::checksum)->isChecked());
  EXPECT_FALSE(section->choiceRow(FileComparisonMethod::sizeAndModTime)->isChecked());
  // The heading carries the mark of an edit for all the choices below it.
  EXPECT_TRUE(section->comparisonHeading()->text().contains(" *"));

  click(section->remoteBlock()->switchRow());
  EXPECT_EQ(section->remoteBlock()->mode(), RemoteStorageBlock::Mode::setUp);
  grab(QStringLiteral("advanced-remote-block"));

  EXPECT_FALSE(section->advancedNote()->isVisible()) << "nothing to explain while the rows show";
  // The switch for saving is on the Normal tab, so the test goes there and back; a row on a hidden
  // page cannot be clicked.
  click(section->normalTabButton());
  click(section->row(OptionRow::syncEnabled));
  click(section->advancedTabButton());
  EXPECT_FALSE(section->advancedSyncBlock()->isVisible()) << "saving off: no saving options";
}

// Keyboard focus shows on every control of the section that takes it: the option rows, the help
// link and the comparison choices draw a ring in the highlight colour, and Space acts on the one
// with the focus. A click gives no ring.
TEST_F(VolumeOptionsSectionTest, KeyboardFocusIsDrawnOnRowsTheHelpLinkAndTheChoices) {
  show();
  window.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.window.get()));
  OptionCheckboxRow* row = section->row(OptionRow::mountAtLaunch);
  // A reading without focus first, so that a match below comes from the ring and not from the
  // row's own colours.
  EXPECT_FALSE(test::isRingColour(test::leadingEdgeColour(*row), window.window->palette()));
  // The focus has to arrive by Tab: a ring is drawn for keyboard focus, not for a click.
  ASSERT_TRUE(test::tabInto(*row));
  EXPECT_TRUE(FocusRing::isShown(*row));
  EXPECT_TRUE(test::isRingColour(test::leadingEdgeColour(*row), window.window->palette()));
  grab(QStringLiteral("focus-on-row"));
  QTest::keyClick(row, Qt::Key_Space);
  EXPECT_FALSE(editor->draft.get().options.mountAtLaunch) << "Space flips the row that shows the focus";

  QAbstractButton* link = section->helpLink();
  ASSERT_TRUE(test::tabInto(*link));
  EXPECT_TRUE(test::isRingColour(test::leadingEdgeColour(*link), window.window->palette()));
  EXPECT_FALSE(test::isRingColour(test::leadingEdgeColour(*row), window.window->palette())) << "focus moved on";

  click(section->advancedTabButton());
  ComparisonChoiceRow* checksum = section->choiceRow(FileComparisonMethod::checksum);
  // The row reached here is not the checked choice. Tab only moves the focus to it, and Space then
  // selects it.
  ASSERT_TRUE(test::tabInto(*checksum));
  EXPECT_TRUE(test::isRingColour(test::leadingEdgeColour(*checksum), window.window->palette()));
  QTest::keyClick(checksum, Qt::Key_Space);
  EXPECT_EQ(editor->draft.get().options.persistenceFileComparisonMethod, FileComparisonMethod::checksum);
  grab(QStringLiteral("focus-on-choice"));
}

// A temporary volume (saving off) has none of the Advanced tab's options: the tab says why instead
// of showing an empty page, and where saving is turned on.
TEST_F(VolumeOptionsSectionTest, WithSavingOffTheAdvancedTabSaysWhyItIsEmpty) {
  VolumeOptions options;
  options.syncEnabled = false;
  show(options);
  click(section->advancedTabButton());
  EXPECT_FALSE(section->advancedSyncBlock()->isVisible());
  ASSERT_TRUE(section->advancedNote()->isVisible());
  EXPECT_EQ(section->advancedNote()->text().toStdString(), VolumeOptionsSectionModel::kAdvancedWithoutSaving);
  // The page has to be taller than one line of text, so it has not collapsed around the note.
  EXPECT_GT(section->advancedPage()->height(), section->advancedNote()->fontMetrics().height());
  grab(QStringLiteral("advanced-sync-off"));

  click(section->normalTabButton());
  click(section->row(OptionRow::syncEnabled));
  click(section->advancedTabButton());
  EXPECT_TRUE(section->advancedSyncBlock()->isVisible());
  EXPECT_FALSE(section->advancedNote()->isVisible());
}

TEST_F(VolumeOptionsSectionTest, WithAnimationsTheSavingBlocksSlideOutAndBackIn) {
  show();
  section->setAnimated(true);
  click(section->row(OptionRow::syncEnabled));
  EXPECT_TRUE(section->periodicBlock()->isVisible()) << "still sliding out";
  // Animations run on Qt's own clock and not on the manual executor, so the test has to wait in
  // real time, for up to two seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !section->periodicBlock()->isVisible(); }, 2000));
  click(section->row(OptionRow::syncEnabled));
  EXPECT_TRUE(section->periodicBlock()->isVisible());
  // Waits for the height limit to be lifted at the end of the slide. A limit left in place would
  // keep the block from growing when the interval row appears.
  EXPECT_TRUE(QTest::qWaitFor([&] { return section->periodicBlock()->maximumHeight() == QWIDGETSIZE_MAX; }, 2000));
  QWidget* block = section->periodicBlock();
  EXPECT_TRUE(QTest::qWaitFor([&] { return block->height() == block->heightForWidth(block->width()); }, 2000))
      << "its full height once the slide is over";
}

TEST_F(VolumeOptionsSectionTest, TheHelpLinkOpensThenOffersToHideItself) {
  show();
  click(section->helpLink());
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0], QUrl("https://help.example.org/sync"));
  EXPECT_TRUE(section->hideHelpLinkButton()->isVisible());
  grab(QStringLiteral("help-link-visited"));

  click(section->hideHelpLinkButton());
  ASSERT_EQ(confirmation.asked.size(), 1u);
  EXPECT_EQ(confirmation.asked[0].title, "Learn More");
  EXPECT_EQ(confirmation.asked[0].message,
            "This message won't appear again.\nYou can access this page anytime from the \"Online Help Center\" menu "
            "entry.");
  EXPECT_EQ(confirmation.asked[0].confirmLabel, "OK");
  // The recorded question stays open until it is answered here. A no must leave the link and the
  // button as they are, so that the button can ask again.
  confirmation.answer(false);
  EXPECT_TRUE(section->helpLink()->isVisible()) << "Cancel changes nothing";

  click(section->hideHelpLinkButton());
  confirmation.answer(true);
  EXPECT_FALSE(section->helpLink()->isVisible());
  EXPECT_FALSE(section->hideHelpLinkButton()->isVisible());
  // The choice is also written to the preferences, not just to the widgets.
  EXPECT_TRUE(preferences.get().syncHelpLinkHidden());
}

TEST_F(VolumeOptionsSectionTest, WithoutAHelpPageTheLinkIsDisabledAndSaysWhy) {
  // Has to come before show(), which hands the address to the model.
  helpAddress.clear();
  show();
  EXPECT_TRUE(section->helpLink()->isVisible());
  EXPECT_FALSE(section->helpLink()->isEnabled());
  EXPECT_EQ(section->helpLink()->toolTip().toStdString(), HelpPages::kUnavailableReason);
  // A click on the disabled link, to show that neither the opener nor the preferences hear of it.
  click(section->helpLink());
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_FALSE(preferences.get().syncHelpLinkClicked()) << "a link that opens nothing is not visited";
  EXPECT_FALSE(section->hideHelpLinkButton()->isVisible());
  grab(QStringLiteral("help-link-unavailable"));
}

}  // namespace
}  // namespace tolvane::app

namespace tolvane::app {
namespace {

// The same sections on a dark desktop: every colour derives from the palette.
TEST(VolumeDetailSectionsDark, RenderOnADarkPalette) {
  std::string helpAddress = "https://help.example.org/sync";
  async::ManualExecutor executor;
  test::ScratchPreferences preferences;
  test::RecordingUrlOpener opener;
  test::RecordingConfirmation confirmation;
  VolumeOptions options;
  options.periodicSyncEnabled = true;
  // All three sections share this editor, so the single edit below marks both the header and the
  // comparison heading.
  auto editor = std::make_shared<VolumeOptionsViewModel>(
      VolumeOptionsViewModel::Dependencies{.executor = &executor,
                                           .provisioning = std::make_shared<test::FakeRemoteProvisioning>(),
                                           .providers = {sectionProvider()},
                                           .remoteNameInUse = {}},
      Volume(kSectionId, VolumeSize{4, SizeUnit::GB}, "/home/u/Work", "Scratch", options));
  // Declared after the objects above, so the window and its sections are gone before those are
  // destroyed. The palette is set here once, for the window that holds all the sections.
  test::TestWindow window{480, test::darkPalette()};
  auto* header = new VolumeDetailHeader(std::make_shared<VolumeDetailHeaderModel>(editor), opener);
  auto capacity = std::make_shared<VolumeCapacitySectionModel>(editor, 16ull << 30, "en_US");
  // 4ll << 30 is 4,294,967,296, the volume's 4 GB in bytes, and 1,500,000,000 is about 35 % of it.
  capacity->usage.set({1'500'000'000, 4ll << 30});
  auto* section = new VolumeOptionsSection(
      std::make_shared<VolumeOptionsSectionModel>(editor, preferences.get(), "https://help.example.org/sync"), opener,
      confirmation);
  section->setAnimated(false);
  window.layout->addWidget(header);
  window.layout->addSpacing(12);
  window.layout->addWidget(new VolumeCapacitySection(capacity));
  window.layout->addSpacing(12);
  window.layout->addWidget(section);
  ASSERT_TRUE(window.show());
  Volume edited = editor->draft.get();
  edited.customName = "Renamed";
  edited.options.persistenceFileComparisonMethod = FileComparisonMethod::checksum;
  // Name and comparison method go into the draft together, in one change.
  editor->draft.set(edited);
  // Chosen through the model, as this test is about colours and not about clicks. The comparison
  // heading with its mark is on this tab.
  section->model().selectedTab.set(OptionsTab::advanced);
  window.window->adjustSize();
  // Several turns, as nested layouts pass their requests on one level at a time.
  for (int round = 0; round < 3; ++round) QApplication::processEvents();
  EXPECT_TRUE(header->asterisk()->isVisible());
  EXPECT_TRUE(section->comparisonHeading()->text().contains(" *"));
  test::grabToScreenshot(*window.window, QStringLiteral("VolumeDetailSections"), QStringLiteral("dark"));
}

}  // namespace
}  // namespace tolvane::app
