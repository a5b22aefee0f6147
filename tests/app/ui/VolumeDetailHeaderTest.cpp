// The detail header offscreen: the rename through real clicks and keys on the window, with the
// screen's Discard and Apply shortcuts on the same keys, and the folder row through a fake opener.
#include "app/state/VolumeDetailHeaderModel.h"
#include "app/state/VolumeOptionsViewModel.h"
#include "app/support/FakeRemoteProvisioning.h"
#include "app/support/Grab.h"
#include "app/support/RecordingUiPorts.h"
#include "app/support/UiTestSupport.h"
#include "app/ui/ElidedLabel.h"
#include "app/ui/MountStateDot.h"
#include "app/ui/VolumeDetailHeader.h"
#include "async/ManualExecutor.h"

#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tolvane::app {
namespace {

// Puts a real header on a real view model in one window and checks what clicks, keys and focus
// changes do to the volume being edited. Tests call show() first, then usually start a rename with
// clickName() and end it by a key, a click or a move of the focus. The shared editor holds the
// evidence: its draft equals the committed volume while nothing was committed, and carries the new
// name afterwards. Two shortcuts on the window compete for Escape and Return, and spies on them
// tell which side got the key.
const Uuid kHeaderId = *Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B");

class VolumeDetailHeaderTest : public ::testing::Test {
 protected:
  // Has to run before a test touches header, other, discard or apply, which are null until then. A
  // failed ASSERT in here leaves only show(), not the test, but the pointers are set by that time.
  void show(const Volume& shown) {
    editor = std::make_shared<VolumeOptionsViewModel>(
        VolumeOptionsViewModel::Dependencies{.executor = &executor,
                                             .provisioning = std::make_shared<test::FakeRemoteProvisioning>(),
                                             .providers = {},
                                             .remoteNameInUse = {}},
        shown);
    header = new VolumeDetailHeader(std::make_shared<VolumeDetailHeaderModel>(editor), opener);
    VolumeRuntime runtime;
    runtime.mountState = MountState::mounted();
    header->setRuntime(runtime);
    other = new QPushButton(QStringLiteral("Other control"));
    window.layout->addWidget(header);
    window.layout->addWidget(other);
    window.layout->addStretch(1);
    // The screen's footer: Discard on Escape, Apply on Return.
    discard = new QShortcut(QKeySequence(Qt::Key_Escape), window.window.get());
    apply = new QShortcut(QKeySequence(Qt::Key_Return), window.window.get());
    ASSERT_TRUE(window.show());
    // A shortcut of the window fires only while that window is active, and a field has the
    // keyboard focus only there. Without this wait the key tests would depend on timing.
    window.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.window.get()));
  }

  // Starts a rename as a user does, by a click in the middle of the name area, not through the
  // model. A test can type as soon as this returns.
  void clickName() {
    window.click(header->nameArea(), header->nameArea()->rect().center());
    QApplication::processEvents();  // the focus follows on the next turn
  }

  void grab(const QString& state) {
    // Nested layouts settle one posted request at a time.
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
    test::grabToScreenshot(*window.window, QStringLiteral("VolumeDetailHeader"), state);
  }

  async::ManualExecutor executor;
  std::shared_ptr<VolumeOptionsViewModel> editor;
  test::RecordingUrlOpener opener;
  // Declared after the executor, the editor and the opener. Members are destroyed in reverse
  // order, so the window and the widgets in it go before the objects they were given.
  test::TestWindow window{480};
  VolumeDetailHeader* header = nullptr;
  QPushButton* other = nullptr;
  QShortcut* discard = nullptr;
  QShortcut* apply = nullptr;
};

TEST_F(VolumeDetailHeaderTest, AClickOnTheNameStartsARenameWithTheFocusInTheField) {
  show(Volume(kHeaderId, VolumeSize{4, SizeUnit::GB}, "/home/u/Work", "Scratch"));
  EXPECT_EQ(header->nameField()->text(), "Scratch");
  EXPECT_EQ(header->nameField()->shownText(), "Scratch") << "a name that fits is drawn whole";
  EXPECT_TRUE(header->nameField()->isReadOnly());
  // With this policy the field takes no focus outside a rename, so Tab passes it by.
  EXPECT_EQ(header->nameField()->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(header->pencil()->isVisible());
  EXPECT_FALSE(header->asterisk()->isVisible());
  grab(QStringLiteral("normal"));

  clickName();
  EXPECT_TRUE(header->model().isEditing.get());
  EXPECT_TRUE(header->nameField()->hasFocus());
  EXPECT_FALSE(header->nameField()->isReadOnly());
  EXPECT_FALSE(header->pencil()->isVisible());
  // The text lands behind the old name, so a rename starts with the cursor at the end and nothing
  // selected. That is why tests that replace the name call selectAll() first.
  QTest::keyClicks(header->nameField(), " pad");
  EXPECT_EQ(header->nameField()->text(), "Scratch pad");
  grab(QStringLiteral("renaming"));
}

TEST_F(VolumeDetailHeaderTest, EscapeCancelsTheRenameAndNeverReachesDiscard) {
  show(Volume(kHeaderId, VolumeSize{4, SizeUnit::GB}, "/home/u/Work", "Scratch"));
  QSignalSpy discarded(discard, &QShortcut::activated);
  clickName();
  header->nameField()->selectAll();
  QTest::keyClicks(header->nameField(), "Abandoned");
  QTest::keyClick(window.handle(), Qt::Key_Escape);
  EXPECT_EQ(discarded.count(), 0);
  EXPECT_FALSE(header->model().isEditing.get());
  EXPECT_FALSE(header->nameField()->hasFocus());
  EXPECT_EQ(header->nameField()->text(), "Scratch");
  // Compares whole volumes, so a trace of the typed text in another field of the draft would fail
  // as well.
  EXPECT_EQ(editor->draft.get(), editor->committedVolume.get());
  // Not renaming, Escape is the screen's again.
  QTest::keyClick(window.handle(), Qt::Key_Escape);
  EXPECT_EQ(discarded.count(), 1);
}

TEST_F(VolumeDetailHeaderTest, ReturnCommitsTheTrimmedNameAndNeverReachesApply) {
  show(Volume(kHeaderId, VolumeSize{4, SizeUnit::GB}, "/home/u/Work"));
  QSignalSpy applied(apply, &QShortcut::activated);
  clickName();
  header->nameField()->selectAll();
  // Eleven characters are typed and seven are kept: the two blanks on each side go at the commit,
  // while blanks inside a name, as in "Scratch pad", may stay in the field.
  QTest::keyClicks(header->nameField(), "  Scratch  ");
  QTest::keyClick(window.handle(), Qt::Key_Return);
  EXPECT_EQ(applied.count(), 0);
  EXPECT_FALSE(header->model().isEditing.get());
  EXPECT_EQ(editor->draft.get().customName, "Scratch");
  EXPECT_EQ(header->nameField()->text(), "Scratch");
  EXPECT_TRUE(header->asterisk()->isVisible());
  grab(QStringLiteral("with-asterisk"));
  QTest::keyClick(window.handle(), Qt::Key_Return);
  EXPECT_EQ(applied.count(), 1) << "not renaming, Return is the screen's again";
}

TEST_F(VolumeDetailHeaderTest, AClickOnAnotherControlCommitsBeforeItActs) {
  show(Volume(kHeaderId, VolumeSize{4, SizeUnit::GB}, "/home/u/Work"));
  // The slot reads the draft at the moment of the click, which makes this a test of order: a
  // commit that came later would leave an entry without a name here.
  std::vector<std::optional<std::string>> seenByTheControl;
  QObject::connect(other, &QPushButton::clicked, [&] { seenByTheControl.push_back(editor->draft.get().customName); });
  clickName();
  header->nameField()->selectAll();
  QTest::keyClicks(header->nameField(), "Renamed");
  window.click(other, other->rect().center());
  ASSERT_EQ(seenByTheControl.size(), 1u) << "the click still reaches the control";
  EXPECT_EQ(seenByTheControl[0], "Renamed");
  EXPECT_FALSE(header->model().isEditing.get());
}

TEST_F(VolumeDetailHeaderTest, TabbingOutOfTheFieldCommits) {
  show(Volume(kHeaderId, VolumeSize{4, SizeUnit::GB}, "/home/u/Work"));
  int draftChanges = 0;
  // Counts writes to the draft. The final count of 1 also shows that typing the six letters wrote
  // nothing, and that the key and the loss of focus, which both belong to a Tab, do not add up to
  // two commits.
  const auto watch = editor->draft.observe([&](const Volume&) { ++draftChanges; });
  clickName();
  header->nameField()->selectAll();
  QTest::keyClicks(header->nameField(), "Tabbed");
  QTest::keyClick(window.handle(), Qt::Key_Tab);
  EXPECT_FALSE(header->nameField()->hasFocus());
  EXPECT_FALSE(header->model().isEditing.get());
  EXPECT_EQ(editor->draft.get().customName, "Tabbed");
  EXPECT_EQ(draftChanges, 1) << "one commit, however the focus left";
}

TEST_F(VolumeDetailHeaderTest, AnotherWindowTakingOverCommitsNothing) {
  show(Volume(kHeaderId, VolumeSize{4, SizeUnit::GB}, "/home/u/Work"));
  clickName();
  // The field loses the keyboard focus here too, but to another window. The rename has to stay
  // open for the user's return, and the click below must not pass for a click beside the field.
  QWidget otherWindow;
  otherWindow.resize(200, 100);
  otherWindow.show();
  otherWindow.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&otherWindow));
  QTest::mouseClick(otherWindow.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
  EXPECT_TRUE(header->model().isEditing.get());
  EXPECT_EQ(editor->draft.get(), editor->committedVolume.get());
}

TEST_F(VolumeDetailHeaderTest, AClickBesideTheFieldWhileRenamingCommitsAndStartsNoNewRename) {
  show(Volume(kHeaderId, VolumeSize{4, SizeUnit::GB}, "/home/u/Work", "Old"));
  clickName();
  header->nameField()->selectAll();
  QTest::keyClicks(header->nameField(), "New");
  // This first rename is only preparation: the asterisk is hidden on an unedited volume, and the
  // test needs it visible as a place to click beside the field.
  QTest::keyClick(window.handle(), Qt::Key_Return);
  ASSERT_TRUE(header->asterisk()->isVisible());
  clickName();
  ASSERT_TRUE(header->model().isEditing.get());
  header->nameField()->selectAll();
  QTest::keyClicks(header->nameField(), "Newer");
  window.click(header->asterisk(), header->asterisk()->rect().center());
  // Gives a rename started late by the same click the chance to show up before the check.
  QApplication::processEvents();
  EXPECT_FALSE(header->model().isEditing.get());
  EXPECT_EQ(editor->draft.get().customName, "Newer");
  clickName();
  EXPECT_TRUE(header->model().isEditing.get()) << "the next click on the name starts a rename again";
}

TEST_F(VolumeDetailHeaderTest, AClickInsideTheFieldWhileRenamingKeepsRenaming) {
  show(Volume(kHeaderId, VolumeSize{4, SizeUnit::GB}, "/home/u/Work"));
  clickName();
  window.click(header->nameField(), QPoint(2, header->nameField()->height() / 2));
  EXPECT_TRUE(header->model().isEditing.get());
  EXPECT_EQ(editor->draft.get(), editor->committedVolume.get());
}

TEST_F(VolumeDetailHeaderTest, TheFolderRowOpensTheMountPathAsAFileUrl) {
  // The space in the path matters: the URL has to be made from a local path, so that toLocalFile()
  // gives back "My Work" unchanged.
  show(Volume(kHeaderId, VolumeSize{4, SizeUnit::GB}, "/home/u/My Work"));
  window.click(header->pathRow(), header->pathRow()->rect().center());
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_TRUE(opener.opened[0].isLocalFile());
  EXPECT_EQ(opener.opened[0].toLocalFile(), "/home/u/My Work");
  EXPECT_FALSE(header->model().isEditing.get()) << "the header's state does not change";
}

TEST_F(VolumeDetailHeaderTest, ALongPathIsShortenedInTheMiddleAndABadgeTakesTheSlot) {
  show(Volume(kHeaderId, VolumeSize{4, SizeUnit::GB},
              "/home/u/projects/clients/very-long-client-name/archives/2026/quarterly-reports/final"));
  const QString shown = header->pathLabel()->shownText();
  EXPECT_TRUE(shown.startsWith('/'));
  EXPECT_TRUE(shown.endsWith("final"));
  EXPECT_TRUE(shown.contains(QChar(0x2026)));
  EXPECT_EQ(header->statusBadge(), header->stateDot());
  auto* badge = new QLabel(QStringLiteral("Mounted"));
  header->setStatusBadge(badge);
  EXPECT_EQ(header->statusBadge(), badge);
  // The dot is hidden and not deleted when a badge takes its slot, as stateDot() is still used
  // after the swap.
  EXPECT_FALSE(header->stateDot()->isVisible());
  grab(QStringLiteral("long-path-with-badge"));
}

// A name longer than the row is cut at its end with "…" (its start stays in view) and the whole name
// is the name's tooltip; the badge keeps its place. A rename edits the whole name.
TEST_F(VolumeDetailHeaderTest, ALongNameIsCutAtItsEndWithTheWholeNameAsTooltip) {
  const QString name = QString::fromUtf8(test::kLongVolumeName);
  // Guards the test data: with a shorter name the field might have room for all of it, and the
  // checks on the cut would mean nothing.
  ASSERT_EQ(name.size(), 120);
  show(Volume(kHeaderId, VolumeSize{4, SizeUnit::GB}, "/home/u/Reports", name.toStdString()));
  // Also settles the layout, which the width measurements below rely on.
  grab(QStringLiteral("long-name"));
  VolumeNameField* field = header->nameField();
  EXPECT_EQ(field->text(), name);
  const QString shown = field->shownText();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Quarterly reports"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_LE(field->fontMetrics().horizontalAdvance(shown), field->width());
  // Qt wraps a tooltip only when it is rich text. The conversion also escapes the name, so a "<"
  // in it would be shown and not read as markup.
  EXPECT_EQ(header->nameArea()->toolTip(), Qt::convertFromPlainText(name, Qt::WhiteSpaceNormal));
  // Both rectangles are mapped to the header's coordinates, as the two widgets need not share a
  // parent.
  const QRect area(header->nameArea()->mapTo(header, QPoint(0, 0)), header->nameArea()->size());
  const QRect badge(header->statusBadge()->mapTo(header, QPoint(0, 0)), header->statusBadge()->size());
  // QRect::right() is the last column inside: an area at 0 that is 100 wide ends at 99, so a badge
  // starting at 100 passes and an overlap of one pixel fails.
  EXPECT_LT(area.right(), badge.left()) << "the badge keeps its place";
  EXPECT_LE(header->width(), window.window->width());

  clickName();
  ASSERT_TRUE(field->hasFocus());
  EXPECT_EQ(field->shownText(), name) << "a rename edits the whole name";
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_TRUE(field->shownText().endsWith(QChar(0x2026)));
}

}  // namespace
}  // namespace tolvane::app
