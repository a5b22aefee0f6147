/*
 * Checks small widgets and the interfaces through which the UI asks the desktop or the user for
 * something: opening a link, confirming an action and picking a folder. Asking returns at once and
 * the answer arrives later through a callback, so the tests hold it in an optional and spin the
 * event loop until it is filled. The real dialogs are found by object name among the children of
 * their parent window and then driven by keys, clicks or direct calls. The recording fakes keep
 * each request and answer only when the test tells them to.
 */
#include "app/support/Grab.h"
#include "app/support/RecordingUiPorts.h"
#include "app/support/UiTestSupport.h"
#include "app/ui/ElidedLabel.h"
#include "app/ui/Spinner.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvane::app {
namespace {

TEST(ElidedLabelTest, CutsInTheMiddleOrAtTheEndToFitItsWidth) {
  const QString path = QStringLiteral("/home/someone/Projects/a-rather-long-folder-name/inner/build-output");
  // The window is kept narrow so that the path cannot fit, while the three letters of the short
  // text can.
  test::TestWindow window(200);
  auto* middle = new ElidedLabel(path, Qt::ElideMiddle);
  auto* tail = new ElidedLabel(path, Qt::ElideRight);
  auto* shortText = new ElidedLabel(QStringLiteral("RAM"), Qt::ElideMiddle);
  window.layout->addWidget(middle);
  window.layout->addWidget(tail);
  window.layout->addWidget(shortText);
  ASSERT_TRUE(window.show());

  const QString m = middle->shownText();
  EXPECT_TRUE(m.startsWith(QStringLiteral("/home"))) << m.toStdString();
  EXPECT_TRUE(m.endsWith(QStringLiteral("output"))) << m.toStdString();
  // U+2026 is the single ellipsis character, not three dots. With ElideMiddle it stands between
  // the kept start and the kept end of the path.
  EXPECT_TRUE(m.contains(QChar(0x2026)));
  const QString t = tail->shownText();
  EXPECT_TRUE(t.startsWith(QStringLiteral("/home/some"))) << t.toStdString();
  EXPECT_TRUE(t.endsWith(QChar(0x2026)));
  // Measures the shortened text in the label's own font, so the check holds whatever font the
  // machine uses.
  EXPECT_LE(middle->fontMetrics().horizontalAdvance(m), middle->contentsRect().width());
  EXPECT_EQ(shortText->shownText(), QStringLiteral("RAM"));
  test::grabToScreenshot(*window.window, QStringLiteral("elidedLabel"), QStringLiteral("middle-tail-short"));
}

// A Qt tooltip treats text that looks like markup as rich text. The typed tags must therefore be
// escaped there, while the label itself shows them unchanged.
TEST(ElidedLabelTest, MarkupShowsAsTypedAndTheTooltipIsEscaped) {
  const QString typed = QStringLiteral("<b>x</b>&");
  test::TestWindow window(300);
  auto* label = new ElidedLabel(typed, Qt::ElideMiddle);
  label->setFullTextToolTip(true);
  window.layout->addWidget(label);
  // A plain-text QLabel beside it for comparison: markup read as such would show a bold "x" only.
  auto* plain = new QLabel(typed);
  plain->setTextFormat(Qt::PlainText);
  window.layout->addWidget(plain);
  ASSERT_TRUE(window.show());
  EXPECT_EQ(label->shownText(), typed);
  EXPECT_TRUE(label->toolTip().contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;&amp;"))) << label->toolTip().toStdString();

  test::grabToScreenshot(*window.window, QStringLiteral("elidedLabel"), QStringLiteral("markup-as-typed"));
}

TEST(SpinnerTest, TurnsOnlyWhileRunningAndVisible) {
  test::TestWindow window;
  auto* spinner = new Spinner(24);
  window.layout->addWidget(spinner);
  ASSERT_TRUE(window.show());
  // The phase is only compared with its earlier value, so the test does not depend on the speed or
  // on where the spinner starts.
  const int start = spinner->phase();
  EXPECT_TRUE(QTest::qWaitFor([&] { return spinner->phase() != start; }, 2000));
  test::grabToScreenshot(*window.window, QStringLiteral("spinner"), QStringLiteral("running"));
  spinner->setRunning(false);
  const int stopped = spinner->phase();
  // Waiting runs the event loop, so a timer that was still active would get the chance to move the
  // phase.
  QTest::qWait(250);
  EXPECT_EQ(spinner->phase(), stopped);
}

TEST(UrlOpenerTest, TheFakeRecordsWhatItOpens) {
  test::RecordingUrlOpener opener;
  // Calls go through the interface type, as callers make them, while the fake is inspected
  // directly.
  UrlOpener& port = opener;
  EXPECT_TRUE(port.open(QUrl(QStringLiteral("https://example.invalid/help"))));
  // The fake returns whatever result holds and records the link either way, so the refused call
  // still counts as the second entry.
  opener.result = false;
  EXPECT_FALSE(port.open(QUrl::fromLocalFile(QStringLiteral("/tmp"))));
  ASSERT_EQ(opener.opened.size(), 2u);
  EXPECT_EQ(opener.opened[1].toLocalFile(), QStringLiteral("/tmp"));
  EXPECT_FALSE(DesktopUrlOpener().open(QUrl()));  // an invalid link is refused without asking the desktop
}

TEST(ConfirmationTest, AWindowModalBoxAnswersLaterWithoutANestedLoop) {
  test::TestWindow window;
  ASSERT_TRUE(window.show());
  MessageBoxConfirmation confirmation;
  // Empty means not answered yet, which a plain bool could not tell apart from a refusal.
  std::optional<bool> answer;
  const Confirmation::Question question{QStringLiteral("Delete “<b>Build</b>”?"), QStringLiteral("Its content & snapshot go."),
                                        QStringLiteral("Delete"), QStringLiteral("Cancel"), true};
  // The callback writes to a local by reference, so answer has to outlive the question.
  confirmation.ask(window.window.get(), question, [&](bool confirmed) { answer = confirmed; });
  EXPECT_FALSE(answer.has_value()) << "ask returns before the user answers";

  auto* box = window.window->findChild<QMessageBox*>(QStringLiteral("confirmation"));
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  // The title holds typed tags. As plain text they show as characters instead of turning the name
  // bold.
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->text(), question.title);
  test::grabToScreenshot(*box, QStringLiteral("confirmation"), QStringLiteral("destructive"));

  auto* cancel = box->findChild<QAbstractButton*>(QStringLiteral("confirmation-cancel"));
  ASSERT_NE(cancel, nullptr);
  // defaultButton returns a QPushButton pointer, so it is cast to the base type to compare like
  // with like.
  EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), cancel) << "a destructive question defaults to Cancel";
  // Escape must count as a refusal and still call back, otherwise the asker would wait forever.
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 2000));
  // An empty optional does not equal false, so this passes only if the callback really delivered
  // false.
  EXPECT_EQ(answer, false);

  answer.reset();
  confirmation.ask(window.window.get(), question, [&](bool confirmed) { answer = confirmed; });
  // Asking again on the same object shows that it can be reused. The wait accepts only a visible
  // box, so a closed one that is still a child of the window is not clicked by mistake.
  QMessageBox* second = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    second = window.window->findChild<QMessageBox*>(QStringLiteral("confirmation"));
    return second != nullptr && second->isVisible();
  }, 2000));
  second->findChild<QAbstractButton*>(QStringLiteral("confirmation-confirm"))->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 2000));
  EXPECT_EQ(answer, true);
}

// A question about a volume whose name is too long for the box: the name loses its end in the
// texts (the words around it stay), the whole texts are the tooltips, and the box keeps a reading
// width, with a name of words as with one that cannot wrap.
TEST(ConfirmationTest, AQuestionAboutAVolumeWithALongNameCutsTheNameInItsTexts) {
  test::TestWindow window;
  ASSERT_TRUE(window.show());
  MessageBoxConfirmation confirmation;
  // The second name is 120 letters without a space, so no line break can fall inside it and only
  // cutting can keep the box narrow.
  for (const QString& name : {QString::fromUtf8(test::kLongVolumeName), QString(120, QLatin1Char('w'))}) {
    SCOPED_TRACE(name.toStdString());
    const Confirmation::Question question{QStringLiteral("Destroy \"") + name + QStringLiteral("\"?"),
                                          QStringLiteral("\u201C") + name + QStringLiteral("\u201D goes for good."),
                                          QStringLiteral("Delete"), QStringLiteral("Cancel"), true};
    // The callback is empty because this test looks at the texts and the width, not at the answer.
    confirmation.askAbout(name, window.window.get(), question, {});
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          box = window.window->findChild<QMessageBox*>(QStringLiteral("confirmation"));
          return box != nullptr && box->isVisible();
        },
        2000));
    // For the name of 120 letters the text must begin with Destroy, a quote and eight of the
    // letters, which proves that the start of the name survives.
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Destroy \"") + name.left(8))) << box->text().toStdString();
    // The ellipsis stands directly before the closing quote, so only the name was cut and the
    // sentence around it is whole.
    EXPECT_TRUE(box->text().endsWith(QStringLiteral("\u2026\"?"))) << box->text().toStdString();
    EXPECT_TRUE(box->informativeText().endsWith(QStringLiteral("\u2026\u201D goes for good.")));
    // These are the object names that QMessageBox gives its own title and informative labels. It
    // offers no accessor for them.
    const auto* title = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(title != nullptr && message != nullptr);
    // The tooltip carries the uncut title as rich text made from plain text, which escapes special
    // characters and lets long lines wrap.
    EXPECT_EQ(title->toolTip().toStdString(),
              Qt::convertFromPlainText(question.title, Qt::WhiteSpaceNormal).toStdString());
    EXPECT_EQ(message->toolTip().toStdString(),
              Qt::convertFromPlainText(question.message, Qt::WhiteSpaceNormal).toStdString());
    // Narrower than the main window can be made (its sidebar and detail at their least).
    EXPECT_LE(box->width(), 600);
    test::grabToScreenshot(*box, QStringLiteral("confirmation"),
                           name.contains(QLatin1Char(' ')) ? QStringLiteral("long-name") : QStringLiteral("long-word"));
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !box->isVisible(); }, 2000));
    // Runs pending deleteLater deletions now, so the next pass cannot find the box of this one
    // under the same object name.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The fake holds a question open until answer is called. One answer closes the one open question,
// and a further answer throws because nothing is left to answer.
TEST(ConfirmationTest, TheFakeRecordsTheQuestionAndAnswersWhenTold) {
  test::RecordingConfirmation confirmation;
  std::vector<bool> answers;
  confirmation.ask(nullptr, {QStringLiteral("Quit?"), {}, QStringLiteral("Quit"), QStringLiteral("Stay"), false},
                   [&](bool confirmed) { answers.push_back(confirmed); });
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(confirmation.openQuestions(), 1u);
  confirmation.answer(true);
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_EQ(confirmation.asked.at(0).confirmLabel, QStringLiteral("Quit"));
  EXPECT_THROW(confirmation.answer(false), std::logic_error);
}

TEST(FolderPickerTest, PicksADirectoryModalToTheInnermostSheet) {
  const test::TempDir temp;
  const std::filesystem::path folder = temp.path() / "chosen";
  std::filesystem::create_directory(folder);
  test::TestWindow window;
  ASSERT_TRUE(window.show());
  // The sheet is a local object with a parent. Being declared after the window it is destroyed
  // first and leaves the parent's child list, so the parent never tries to delete it.
  QDialog sheet(window.window.get());
  sheet.setWindowModality(Qt::WindowModal);
  sheet.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));

  // The outer optional tells whether the callback ran, the inner one whether a folder was chosen.
  // A cancelled dialog therefore gives a filled outer value with an empty inner one.
  std::optional<std::optional<QString>> result;
  DialogFolderPicker picker;
  // The main window is passed as the parent although a sheet is open on it. The picker has to find
  // the sheet itself, as the search below expects.
  picker.pick(window.window.get(), {QStringLiteral("Choose a Folder"), QString::fromStdString(temp.path().string()), QStringLiteral("Choose")},
              [&](std::optional<QString> chosen) { result = std::move(chosen); });
  auto* dialog = sheet.findChild<QFileDialog*>(QStringLiteral("folder-picker"));
  ASSERT_NE(dialog, nullptr) << "the picker belongs to the sheet, not the window behind it";
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
  // The dialog is open but nothing has been reported, so pick did not block.
  EXPECT_FALSE(result.has_value());

  dialog->selectFile(QString::fromStdString(folder.string()));
  // QFileDialog makes its accept override protected. Calling through QDialog reaches the same
  // virtual method.
  static_cast<QDialog*>(dialog)->accept();  // as the Choose button does
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 2000));
  EXPECT_EQ(*result, QString::fromStdString(folder.string()));

  // Emptied so that the next wait cannot be satisfied by the first folder.
  result.reset();
  picker.pick(window.window.get(), {}, [&](std::optional<QString> chosen) { result = std::move(chosen); });
  QFileDialog* again = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    again = sheet.findChild<QFileDialog*>(QStringLiteral("folder-picker"));
    return again != nullptr && again->isVisible();
  }, 2000));
  again->reject();
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 2000));
  // The wait above proved that the outer optional is filled, so this compares only the inner one:
  // cancelling reports no folder instead of staying silent.
  EXPECT_EQ(*result, std::nullopt);
}

TEST(FolderPickerTest, TheFakeRecordsTheRequestAndChoosesWhenTold) {
  test::RecordingFolderPicker picker;
  std::vector<std::optional<QString>> results;
  picker.pick(nullptr, {QStringLiteral("Choose"), QStringLiteral("/home"), {}},
              [&](std::optional<QString> chosen) { results.push_back(chosen); });
  // A second request is made while the first is still open, so the fake has to hold several at
  // once.
  picker.pick(nullptr, {}, [&](std::optional<QString> chosen) { results.push_back(chosen); });
  picker.choose(QStringLiteral("/home/a"));
  picker.choose(std::nullopt);
  // Both callbacks append to the same list, so it shows the answers in the order they were given.
  EXPECT_EQ(results, (std::vector<std::optional<QString>>{QStringLiteral("/home/a"), std::nullopt}));
  // Requests stay recorded after they were answered, so a test can look at them at the end.
  EXPECT_EQ(picker.requests.at(0).startFolder, QStringLiteral("/home"));
}

}  // namespace
}  // namespace tolvane::app
