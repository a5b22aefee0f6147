// The detail screen offscreen: the footer follows the edits, an apply shows "Applied ✓" on a dimmed,
// disabled column for 1.5 s of virtual time, refusals and the resize question open as window-modal
// boxes, and the footer's keys give way to the controls that use them.
#include "app/state/VolumeCapacitySectionModel.h"
#include "app/state/VolumeDetailHeaderModel.h"
#include "app/state/VolumeDetailScreenModel.h"
#include "app/state/VolumeOptionsViewModel.h"
#include "app/support/FakeRemoteProvisioning.h"
#include "app/support/Grab.h"
#include "app/support/RecordingUiPorts.h"
#include "app/support/ScratchPreferences.h"
#include "app/support/UiTestSupport.h"
#include "app/ui/Confirmation.h"
#include "app/ui/RemoteStorageBlock.h"
#include "app/ui/RemoteStorageForm.h"
#include "app/ui/VolumeCapacitySection.h"
#include "app/ui/VolumeDetailFooter.h"
#include "app/ui/VolumeDetailHeader.h"
#include "app/ui/VolumeDetailScreen.h"
#include "app/ui/VolumeOptionsSection.h"
#include "async/ManualExecutor.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace tolvane::app {
namespace {

using namespace std::chrono_literals;

// Runs the whole detail screen with real message boxes and a real runtime store, while the
// executor and the remote provisioning are doubles, so that work and time move only when a test
// moves them. Most edits are written straight into the editor's draft; the footer's buttons or
// keys then turn them into an apply, a question or a refusal. An applied volume goes to the
// callback given in show(), which records it in stored and hands it back to the screen as the new
// committed volume. An empty stored therefore means that no apply went through.
constexpr std::int64_t kScreenMiB = 1'048'576;
const Uuid kScreenId = *Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B");

// One required field is all these tests need. The form test finds its line edit by the same key,
// "bucket".
RemoteStorageProviderDescriptor provider() {
  RemoteStorageProviderDescriptor descriptor;
  descriptor.id = "aws-s3";
  descriptor.displayName = "Amazon S3";
  descriptor.requiredFields = {
      {"bucket", RemoteStorageProviderDescriptor::FieldKind::text, "Bucket", std::nullopt}};
  return descriptor;
}

class VolumeDetailScreenTest : public ::testing::Test {
 protected:
  // The arguments decide how an apply goes: a resize of a mounted volume asks first, one of an
  // unmounted volume does not. The default use of 120 MiB, 125,829,120 bytes, is more than the 100
  // MB tried in the refusal test.
  void show(MountState state = MountState::mounted(), std::int64_t usedBytes = 120 * kScreenMiB) {
    VolumeOptions options;
    options.syncEnabled = true;
    // Without a custom name the questions call the volume by the last folder of its path, "Build
    // Cache".
    volume.emplace(kScreenId, VolumeSize{1, SizeUnit::GB}, "/home/u/Build Cache", std::nullopt, options);
    // Filled before the screen is built, so that the screen starts out in this state and needs no
    // later update.
    runtimes->update(kScreenId, [&](VolumeRuntime& r) {
      r.mountState = state;
      r.capacityUsedBytes = usedBytes;
      r.isCapacityUsedBytesComputed = true;
    });
    auto context = std::make_shared<UiContext>(executor);
    context->runtimeStore = runtimes;
    // The deleters do nothing because the fixture's members own these objects. The context only
    // borrows them, and an ordinary shared pointer would delete a member.
    context->preferences = std::shared_ptr<AppPreferences>(&preferences.get(), [](AppPreferences*) {});
    context->urlOpener = std::shared_ptr<UrlOpener>(&opener, [](UrlOpener*) {});
    context->confirmation = std::shared_ptr<Confirmation>(&boxes, [](Confirmation*) {});
    context->remoteProvisioning = provisioning;
    context->physicalMemoryBytes = 16ULL * 1024 * kScreenMiB;
    // A fixed locale keeps texts such as "8 GB" the same on every machine.
    context->localeName = "C";
    context->providers = {provider()};
    screen = new VolumeDetailScreen(context, VolumeDetailContext{*volume,
                                                                 {"Scratch"},
                                                                 [this](const Volume& applied) {
                                                                   // The lambda reads the member screen when an apply
                                                                   // calls it, which is after the assignment above has
                                                                   // finished.
                                                                   stored.push_back(applied);
                                                                   // Makes the applied volume the committed one.
                                                                   // Without this the draft would still differ from it,
                                                                   // and Apply would be enabled again once the "Applied
                                                                   // ✓" time is over.
                                                                   screen->volumeChanged(applied);
                                                                   return true;
                                                                 },
                                                                 {}});
    screen->setMinimumHeight(620);
    window.layout->setContentsMargins(0, 0, 0, 0);
    window.layout->addWidget(screen);
    ASSERT_TRUE(window.show());
  }

  // Changes a copy of the draft and sets it back whole, past the header's field. The turn of the
  // event loop lets the footer follow, so callers can check or click its buttons at once.
  void rename(const std::string& name) {
    Volume draft = screen->model().editor().draft.get();
    draft.customName = name;
    screen->model().editor().draft.set(draft);
    QApplication::processEvents();
  }

  void resize(VolumeSize size) {
    Volume draft = screen->model().editor().draft.get();
    draft.size = size;
    screen->model().editor().draft.set(draft);
    QApplication::processEvents();
  }

  // The window-modal box on the window, once it is open.
  QMessageBox* openBox() {
    // Tries 50 times with 10 ms between, so it gives up after about half a second of real time.
    // The result is null when no modal widget opened or when it is no message box, and callers
    // have to check it.
    for (int i = 0; i < 50 && QApplication::activeModalWidget() == nullptr; ++i) QTest::qWait(10);
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  }

  // Looks for the object name, not the label, and returns null when the box has no such button.
  // The refusal test relies on that null.
  QPushButton* buttonNamed(QMessageBox* box, const char* name) { return box->findChild<QPushButton*>(name); }

  // The screen itself: offscreen, a grab of the whole test window draws the dimmed column darker
  // than a grab of the screen does.
  void grab(const QString& state) {
    QApplication::processEvents();
    test::grabToScreenshot(*screen, QStringLiteral("VolumeDetailScreen"), state);
  }

  void grabBox(QMessageBox* box, const QString& state) {
    QApplication::processEvents();
    test::grabToScreenshot(*box, QStringLiteral("VolumeDetailScreen"), state);
  }

  async::ManualExecutor executor;
  test::ScratchPreferences preferences;
  test::RecordingUrlOpener opener;
  MessageBoxConfirmation boxes;
  std::shared_ptr<test::FakeRemoteProvisioning> provisioning = std::make_shared<test::FakeRemoteProvisioning>();
  std::shared_ptr<VolumeRuntimeStore> runtimes = std::make_shared<VolumeRuntimeStore>();
  std::optional<Volume> volume;
  std::vector<Volume> stored;
  // Stays the last object with a destructor of its own: it is destroyed first and takes the screen
  // along while the borrowed members of the context still live.
  test::TestWindow window{560};
  VolumeDetailScreen* screen = nullptr;
};

TEST_F(VolumeDetailScreenTest, TheFooterFollowsTheEditsAndAnApplyShowsAppliedWhileDimmed) {
  show();
  QPushButton* apply = screen->footer()->applyButton();
  QPushButton* discard = screen->footer()->discardButton();
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_FALSE(discard->isEnabled());
  EXPECT_EQ(apply->text(), QStringLiteral("Apply"));
  EXPECT_DOUBLE_EQ(screen->dimming()->opacity(), 1.0);
  grab(QStringLiteral("clean"));

  // Set up after show(), so only the change made by the edit is counted.
  QSignalSpy dirty(screen, &VolumeDetailScreen::dirtyChanged);
  rename("Fresh Cache");
  EXPECT_TRUE(apply->isEnabled());
  EXPECT_TRUE(discard->isEnabled());
  ASSERT_EQ(dirty.count(), 1);
  EXPECT_TRUE(dirty.at(0).at(0).toBool());
  grab(QStringLiteral("edited"));

  // The label and the dimming have to be there before the executor has run anything; the volume is
  // looked for in stored only after runUntilIdle().
  apply->click();
  grab(QStringLiteral("applying"));
  EXPECT_EQ(apply->text(), QStringLiteral("Applied ✓"));
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_FALSE(screen->column()->isEnabled());
  EXPECT_DOUBLE_EQ(screen->dimming()->opacity(), 0.6);
  executor.runUntilIdle();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].customName, "Fresh Cache");
  grab(QStringLiteral("applied"));

  // Moves the executor's clock and waits for no real time.
  executor.advance(1500ms);
  QApplication::processEvents();
  EXPECT_EQ(apply->text(), QStringLiteral("Apply"));
  EXPECT_TRUE(screen->column()->isEnabled());
  EXPECT_DOUBLE_EQ(screen->dimming()->opacity(), 1.0);
  EXPECT_FALSE(apply->isEnabled()) << "the stored volume is the draft again";
}

TEST_F(VolumeDetailScreenTest, AVolumeInATransitionIsDimmedAndDisabled) {
  // No apply is involved here. The mount state alone locks the column with the same 0.6 opacity,
  // and the runtime update below is enough to unlock it.
  show(MountState::mountingFromDisk(40));
  EXPECT_FALSE(screen->column()->isEnabled());
  EXPECT_DOUBLE_EQ(screen->dimming()->opacity(), 0.6);
  grab(QStringLiteral("locked-loading"));
  runtimes->update(kScreenId, [](VolumeRuntime& r) { r.mountState = MountState::mounted(); });
  QApplication::processEvents();
  EXPECT_TRUE(screen->column()->isEnabled());
}

TEST_F(VolumeDetailScreenTest, TheResizeQuestionIsAWindowModalBoxAndCancelRestoresTheSize) {
  show();
  // A second edit beside the size, to show that Cancel takes back the resize and nothing else.
  rename("Fresh Cache");
  resize({8, SizeUnit::GB});
  screen->footer()->applyButton()->click();
  QMessageBox* box = openBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  // The question names the volume as it is stored, not by the "Fresh Cache" that is still only in
  // the draft.
  EXPECT_EQ(box->text(), QStringLiteral("Resize \"Build Cache\" to 8 GB?"));
  // A volume name is free text, and as plain text a "<" in it cannot turn into markup.
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->informativeText(),
            QStringLiteral("The volume will be unmounted and remounted with its new size.\nYour data will be "
                           "automatically synchronized."));
  ASSERT_NE(buttonNamed(box, "confirmation-confirm"), nullptr);
  EXPECT_EQ(buttonNamed(box, "confirmation-confirm")->text(), QStringLiteral("Resize"));
  EXPECT_EQ(buttonNamed(box, "confirmation-cancel")->text(), QStringLiteral("Cancel"));
  grabBox(box, QStringLiteral("resize-confirmation"));

  buttonNamed(box, "confirmation-cancel")->click();
  QApplication::processEvents();
  EXPECT_EQ(screen->model().editor().draft.get().size, (VolumeSize{1, SizeUnit::GB}));
  EXPECT_EQ(screen->model().editor().draft.get().customName, "Fresh Cache");
  // The size is back at 1 GB but the new name is still in the draft, so there is something left to
  // apply.
  EXPECT_TRUE(screen->footer()->applyButton()->isEnabled());
  EXPECT_TRUE(stored.empty());
}

// The resize question of a volume named with 120 characters cuts the name at its end; the whole
// question is the tooltip.
TEST_F(VolumeDetailScreenTest, TheResizeQuestionCutsALongName) {
  show();
  const QString name = QString::fromUtf8(test::kLongVolumeName);
  Volume named = *volume;
  named.customName = name.toStdString();
  // The long name has to arrive as a stored change, because the question does not use the draft's
  // name; rename() would leave "Build Cache" in it.
  screen->volumeChanged(named);
  QApplication::processEvents();
  resize({8, SizeUnit::GB});
  screen->footer()->applyButton()->click();
  QMessageBox* box = openBox();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->text().startsWith(QStringLiteral("Resize \"Quarterly reports"))) << box->text().toStdString();
  EXPECT_TRUE(box->text().endsWith(QStringLiteral("\u2026\" to 8 GB?"))) << box->text().toStdString();
  // This is the object name QMessageBox itself gives the label that draws its text. The tooltip
  // sits on that label, while text() holds only the cut question.
  const auto* title = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->toolTip().toStdString(),
            Qt::convertFromPlainText(QStringLiteral("Resize \"") + name + QStringLiteral("\" to 8 GB?"),
                                     Qt::WhiteSpaceNormal)
                .toStdString());
  grabBox(box, QStringLiteral("resize-confirmation-long-name"));
  // Closes the box so that no modal window is left open when the fixture goes down.
  buttonNamed(box, "confirmation-cancel")->click();
  QApplication::processEvents();
}

// A validated remote whose bucket path holds objects this volume did not save: the apply asks,
// naming them, with a destructive "Replace"; a yes stores the volume with the remote.
TEST_F(VolumeDetailScreenTest, ReplacingWhatABucketPathHoldsIsAskedFirst) {
  show(MountState::unmounted());
  // Of the 51 objects only three names are given. The question lists those three and lets an
  // ellipsis stand for the other 48.
  provisioning->content = {"", 51, {"a.txt", "b/c.txt", "d.txt"}, std::nullopt};
  VolumeOptionsViewModel& editor = screen->model().editor();
  Volume draft = editor.draft.get();
  draft.options.useRemoteStorage = true;
  editor.draft.set(draft);
  editor.remoteFieldValues.set({{"bucket", "vols"}, {"path", "photos"}});
  // The first run lets the request reach the fake, succeed(0) answers the first request, and the
  // second run brings the answer back to the editor. In another order there would be nothing to
  // answer, or no result yet.
  editor.validateRemoteStorage(provider());
  executor.runUntilIdle();
  provisioning->succeed(0);
  executor.runUntilIdle();
  QApplication::processEvents();
  // A precondition for the question: an apply with remote storage on but not validated is refused
  // with a notice instead.
  ASSERT_TRUE(editor.pendingRemoteConfiguration.get());

  screen->footer()->applyButton()->click();
  QMessageBox* box = openBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("Replace what the bucket path holds?"));
  EXPECT_EQ(box->informativeText(),
            QStringLiteral("The bucket path \u201cvols/photos\u201d holds 51 objects (a.txt, b/c.txt, d.txt, \u2026) "
                           "that \u201cBuild Cache\u201d did not save. Its next save replaces them with the "
                           "volume\u2019s content."));
  ASSERT_NE(buttonNamed(box, "confirmation-confirm"), nullptr);
  EXPECT_EQ(buttonNamed(box, "confirmation-confirm")->text(), QStringLiteral("Replace"));
  grabBox(box, QStringLiteral("replace-remote-content"));
  buttonNamed(box, "confirmation-confirm")->click();
  QApplication::processEvents();
  executor.advance(2s);
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_TRUE(stored[0].options.remoteStorage);
  EXPECT_EQ(stored[0].options.remoteStorage->fieldValues.at("bucket"), "vols");
}

TEST_F(VolumeDetailScreenTest, EachRefusalIsANoticeWithOneOkButton) {
  struct Case {
    const char* state;
    std::function<void()> edit;
    QString title;
  };
  // Built while screen is still null, which works because the lambdas read it only when the loop
  // calls them after show(). The first case also shows that names are compared without regard to
  // case: "scratch" clashes with the "Scratch" given in show().
  const std::vector<Case> cases = {
      {"refusal-duplicate-name", [this] { rename("scratch"); }, "Tolvane Error"},
      {"refusal-remote-unvalidated",
       [this] {
         Volume draft = screen->model().editor().draft.get();
         draft.options.useRemoteStorage = true;
         screen->model().editor().draft.set(draft);
       },
       "Remote storage isn't validated"},
      {"refusal-size-too-small",
       [this] {
         resize({100, SizeUnit::MB});
       },
       "Volume size too small"},
  };
  show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    c.edit();
    screen->footer()->applyButton()->click();
    QMessageBox* box = openBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), c.title);
    // A notice has nothing to confirm. Its one button is the cancel button, labelled "OK".
    EXPECT_EQ(buttonNamed(box, "confirmation-confirm"), nullptr);
    ASSERT_NE(buttonNamed(box, "confirmation-cancel"), nullptr);
    EXPECT_EQ(buttonNamed(box, "confirmation-cancel")->text(), QStringLiteral("OK"));
    // The message has the room the window's other alerts give theirs, not a narrow column.
    const auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(message, nullptr);
    QApplication::processEvents();
    EXPECT_GE(message->width(), kAlertTextWidth);
    grabBox(box, QString::fromLatin1(c.state));
    buttonNamed(box, "confirmation-cancel")->click();
    QApplication::processEvents();
    // Waits until the box is really gone, for about half a second at most. Otherwise openBox() in
    // the next round could return the old one.
    for (int i = 0; i < 50 && QApplication::activeModalWidget() != nullptr; ++i) QTest::qWait(10);
    EXPECT_EQ(screen->model().alert.get(), std::nullopt);
    EXPECT_TRUE(stored.empty());
    // Drops the refused edit so that the next case starts from the stored volume. A draft carrying
    // two faults could be refused for the wrong one.
    screen->footer()->discardButton()->click();
    QApplication::processEvents();
  }
}

TEST_F(VolumeDetailScreenTest, EscapeInTheRenameFieldCancelsTheRenameAndDiscardsNothing) {
  show();
  resize({2, SizeUnit::GB});  // an edit Escape on the screen would drop
  VolumeNameField* field = screen->header()->nameField();
  ASSERT_TRUE(screen->header()->model().beginEditing());
  QApplication::processEvents();
  field->setFocus();
  QApplication::processEvents();
  // Makes sure the field owns the key before it is pressed; otherwise Escape would go to the
  // footer and the size check below would fail for another reason.
  ASSERT_TRUE(field->isRenaming());
  QTest::keyClick(field, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(screen->header()->model().isEditing.get());
  EXPECT_EQ(screen->model().editor().draft.get().size, (VolumeSize{2, SizeUnit::GB})) << "not discarded";

  // Outside the field, Escape is the footer's "Discard".
  screen->footer()->applyButton()->setFocus();
  QTest::keyClick(screen->footer()->applyButton(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(screen->model().editor().draft.get().size, (VolumeSize{1, SizeUnit::GB}));
}

TEST_F(VolumeDetailScreenTest, ReturnAppliesUnlessTheSizePopoverHasTheKeys) {
  show(MountState::unmounted());
  screen->capacitySection()->model().toggleSizeEditor();
  QApplication::processEvents();
  CapacitySizePopover* popover = screen->capacitySection()->popover();
  ASSERT_NE(popover, nullptr);
  ASSERT_TRUE(popover->isVisible());
  resize({2, SizeUnit::GB});
  QWidget* inPopover = QApplication::focusWidget();
  // Offscreen the focus may be nowhere or outside the popover. The key then goes to the popover
  // itself, so that it starts inside in either case.
  if (inPopover == nullptr || !popover->isAncestorOf(inPopover)) inPopover = popover;
  QTest::keyClick(inPopover, Qt::Key_Return);
  QApplication::processEvents();
  executor.runUntilIdle();
  EXPECT_TRUE(stored.empty()) << "Return in the popover is the popover's";

  screen->capacitySection()->model().applySizeEdit();  // the popover's own apply button
  QApplication::processEvents();
  executor.runUntilIdle();
  ASSERT_EQ(stored.size(), 1u) << "an unmounted volume applies without asking";
  EXPECT_EQ(stored[0].size, (VolumeSize{2, SizeUnit::GB}));
  // Lets the "Applied ✓" time run out, so the footer takes the next edit.
  executor.advance(1500ms);

  rename("Other");
  // The focus is on Discard on purpose: Return means Apply even there.
  screen->footer()->discardButton()->setFocus();
  QTest::keyClick(screen->footer()->discardButton(), Qt::Key_Return);
  QApplication::processEvents();
  executor.runUntilIdle();
  EXPECT_EQ(stored.size(), 2u) << "elsewhere Return is the footer's Apply";
  executor.advance(1500ms);
}

TEST_F(VolumeDetailScreenTest, TheRemoteFormsFieldsKeepReturnAndEscape) {
  show(MountState::unmounted());
  rename("Fresh Cache");  // an edit Escape on the screen would drop
  // With remote storage on but not validated, a Return that reached the footer would raise an
  // alert, and an Escape that did would drop the name. Either leak can therefore be seen.
  Volume draft = screen->model().editor().draft.get();
  draft.options.useRemoteStorage = true;
  screen->model().editor().draft.set(draft);
  // The form is on the Advanced tab, and a field that is not visible cannot take the focus.
  screen->optionsSection()->advancedTabButton()->click();
  QApplication::processEvents();
  RemoteStorageForm* form = screen->optionsSection()->remoteBlock()->form();
  ASSERT_NE(form, nullptr);
  QLineEdit* bucket = form->lineEditFor("bucket");
  ASSERT_NE(bucket, nullptr);
  ASSERT_TRUE(bucket->isVisible());
  bucket->setFocus();
  QApplication::processEvents();
  QTest::keyClick(bucket, Qt::Key_Return);
  QTest::keyClick(bucket, Qt::Key_Escape);
  QApplication::processEvents();
  executor.runUntilIdle();
  EXPECT_EQ(screen->model().alert.get(), std::nullopt) << "Return in the field is not the footer's Apply";
  EXPECT_EQ(screen->model().editor().draft.get().customName, "Fresh Cache") << "nor is Escape its Discard";
}

// The column scrolls only when its content is taller than the room it has: at every height the
// vertical bar shows exactly while there is something to scroll (never an empty bar).
TEST_F(VolumeDetailScreenTest, TheColumnShowsAScrollBarOnlyWhenThereIsSomethingToScroll) {
  show();
  // Lifts the minimum of 620 set in show(), which would keep the small heights below from being
  // reached.
  screen->setMinimumHeight(0);
  QScrollBar* bar = screen->scrollArea()->verticalScrollBar();
  bool sawBar = false;
  bool sawNone = false;
  // Tries 81 heights, from 300 to 1100 in steps of 10. The two flags prove that the range met both
  // cases; without them a bar that is always or never there could pass.
  for (int height = 300; height <= 1100; height += 10) {
    window.window->setFixedHeight(height);
    QApplication::processEvents();
    // A second turn for the layout requests that the first one posts.
    QApplication::processEvents();
    SCOPED_TRACE(height);
    if (bar->isVisible()) {
      sawBar = true;
      EXPECT_GT(bar->maximum(), 0) << "an empty scroll bar";
    } else {
      sawNone = true;
      EXPECT_LE(screen->scrollArea()->widget()->height(), screen->scrollArea()->viewport()->height());
    }
  }
  EXPECT_TRUE(sawBar && sawNone) << "both cases were met";
}

}  // namespace
}  // namespace tolvane::app
