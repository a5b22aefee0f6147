/*
 * Drives the dialog that creates a volume, over a fake folder tree, a fake creator and a picker
 * that the test answers by hand. open() builds the model and the sheet and shows them; the model
 * then has the chosen folder measured on another thread, and Create stays disabled meanwhile, so
 * tests wait with measured(). The measure sets the suggested size and the lower limit, and the
 * given memory sets the upper one. A confirmed sheet hands its volume to the creator, which
 * appends it to created. shot() checks the captions' layout besides taking the picture.
 */
#include "app/state/NewVolumeSheetModel.h"
#include "app/support/AppDoubles.h"
#include "app/support/Grab.h"
#include "app/support/RecordingUiPorts.h"
#include "app/support/UiTestSupport.h"
#include "app/system/QtExecutor.h"
#include "app/ui/ElidedLabel.h"
#include "app/ui/NewVolumeSheet.h"
#include "app/ui/SizeEditor.h"
#include "app/ui/Spinner.h"
#include "app/ui/Theme.h"
#include "support/doubles/FakeFileSystem.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <set>

namespace tolvane::app {
namespace {

constexpr std::int64_t kSheetMiB = 1024 * 1024;

class NewVolumeSheetTest : public ::testing::Test {
 protected:
  NewVolumeSheetTest() {
    // /home/bob is absent, which the missing-parent case relies on, and /home/ann/.var/app is
    // present, so that the reserved check, not a missing parent, decides there.
    tree->directory("/").directory("/home").directory("/home/ann").directory("/home/ann/Projects");
    tree->directory("/home/ann/Music").directory("/home/ann/.var").directory("/home/ann/.var/app");
    // The suggested size is 1.5 times the content, rounded up to whole MB: 100 gives 150, and 11
    // gives 16.5, hence 17.
    measures["/home/ann/Projects"] = {true, 100 * kSheetMiB};
    measures["/home/ann/Music"] = {true, 11 * kSheetMiB};
  }
  ~NewVolumeSheetTest() override {
    sheet.reset();
    // Measures still out come back to the executor before it goes.
    QTest::qWait(0);
  }

  // The default memory is 16 GB, so the upper limit is 12 GB and the empty sheet's 4 GB fits.
  // Calling it again replaces the sheet, while mountPoints and measures carry over.
  void open(std::string_view path, std::vector<std::string> names = {}, std::vector<std::string> paths = {},
            std::uint64_t memory = 16ULL << 30, std::string locale = "en_US") {
    auto context = std::make_shared<AppContext>(executor);
    context->physicalMemoryBytes = memory;
    context->localeName = std::move(locale);
    context->measureFolder = [this](const std::string& p, std::stop_token) {
      // Blocks the measuring thread, not the test's, for this one folder until
      // release.set_value(). That keeps the sheet in its measuring state for as long as a test
      // needs it.
      if (p == heldFolder) held.wait();
      const auto it = measures.find(p);
      return it != measures.end() ? it->second : FolderMeasure{};
    };
    creator->onCreate = [this](const Volume& volume) { created.push_back(volume); };
    MountFolderProbes probes{tree, MountPathValidator::liveIsReservedLocation(),
                             [this](const std::string& p) { return mountPoints.contains(p); }};
    auto model = NewVolumeSheetModel::make(std::move(context), creator, path, std::move(paths), std::move(names),
                                           std::move(probes));
    sheet = std::make_unique<NewVolumeSheet>(model, picker);
    sheet->setPalette(test::lightPalette());
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
  }

  // True at once when nothing is being measured, false if a measure is still out after five
  // seconds. Callers assert on it, because the size and the Create button are not settled before.
  bool measured() {
    return QTest::qWaitFor([&] { return !sheet->model().isMeasuring(); }, 5000);
  }

  void shot(const QString& state) {
    // The layout requests a paint would follow (a nested one may post another).
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    // Every caption has the height its wrapped lines need, and the sheet fits them above the buttons.
    for (QLabel* label : {sheet->pathErrorLabel(), sheet->sizeEditor()->statusLabel(), sheet->sizeEditor()->contentLabel()}) {
      // A hidden caption is skipped because layouts give hidden widgets no new geometry.
      if (!label->isVisible()) continue;
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->objectName().toStdString();
      EXPECT_LT(label->mapTo(sheet.get(), QPoint(0, label->height())).y(), sheet->cancelButton()->y());
    }
    test::grabToScreenshot(*sheet, QStringLiteral("newVolumeSheet"), state);
  }

  QtExecutor executor;
  std::shared_ptr<test::FakeFileSystem> tree = std::make_shared<test::FakeFileSystem>();
  std::map<std::string, FolderMeasure> measures;  // read on the measuring thread, set before open
  std::set<std::string> mountPoints;
  std::string heldFolder;
  // A promise can be set once, so a test can end its hold a single time; the shared future lets
  // several measuring calls wait on the same signal.
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  test::RecordingFolderPicker picker;
  std::vector<Volume> created;
  std::shared_ptr<test::FakeVolumeCreator> creator = std::make_shared<test::FakeVolumeCreator>();
  std::unique_ptr<NewVolumeSheet> sheet;
};

TEST_F(NewVolumeSheetTest, AnEmptySheetCannotCreateAndReturnDoesNothing) {
  open("");
  // The object names are looked up as strings, so renaming a widget breaks this list.
  for (const char* name : {"new-disk-cancel-button", "new-disk-create-button", "new-disk-choose-button",
                           "new-disk-name-field", "new-disk-path-label", "size-editor-field", "size-editor-unit"}) {
    EXPECT_NE(sheet->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  }
  EXPECT_EQ(sheet->width(), 440);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->pathLabel()->text(), "No folder chosen");
  EXPECT_EQ(sheet->pathLabel()->palette().color(QPalette::WindowText), Theme::secondary(sheet->palette()));
  EXPECT_EQ(sheet->nameField()->text(), "");
  EXPECT_EQ(sheet->nameField()->placeholderText(), "");
  EXPECT_EQ(sheet->sizeEditor()->field()->text(), "4");
  EXPECT_EQ(sheet->sizeEditor()->unitMenu()->currentText(), "GB");
  EXPECT_FALSE(sheet->pathErrorLabel()->isVisible());
  EXPECT_TRUE(sheet->createButton()->isDefault());
  EXPECT_FALSE(sheet->createButton()->isEnabled());
  // Return reaches the default button through the dialog, and a disabled one is not clicked. The
  // sheet must stay open as well.
  QTest::keyClick(sheet->nameField(), Qt::Key_Return);
  QTest::keyClick(sheet.get(), Qt::Key_Enter);
  EXPECT_TRUE(created.empty());
  EXPECT_TRUE(sheet->isVisible());
  shot(QStringLiteral("empty"));
}

// A folder named with 120 characters whose name another volume has: the prefilled name shows its
// start (a field shows the end of a text set into it) with the whole name as its tooltip, the
// placeholder and the path are cut, and the sheet keeps its width.
TEST_F(NewVolumeSheetTest, APrefilledLongNameShowsItsStartAndTheSheetKeepsItsWidth) {
  const std::string name = test::kLongVolumeName;
  tree->directory("/home/ann/" + name);
  measures["/home/ann/" + name] = {true, 10 * kSheetMiB};
  // The folder's own name is passed as taken, which forces the "-2" suffix.
  open("/home/ann/" + name, {name});
  ASSERT_TRUE(measured());
  shot(QStringLiteral("long-name"));
  EXPECT_EQ(sheet->width(), 440);
  QLineEdit* field = sheet->nameField();
  EXPECT_EQ(field->text(), QString::fromStdString(name + "-2"));
  EXPECT_FALSE(field->hasFocus());
  EXPECT_EQ(field->cursorPosition(), 0) << "the name's start is in view";
  EXPECT_EQ(field->toolTip().toStdString(),
            Qt::convertFromPlainText(field->text(), Qt::WhiteSpaceNormal).toStdString());
  EXPECT_TRUE(sheet->pathLabel()->shownText().contains(QChar(0x2026)));
}

TEST_F(NewVolumeSheetTest, APrefilledFolderIsMeasuredBeforeCreateIsEnabled) {
  heldFolder = "/home/ann/Projects";
  // Two spellings are tested along with the measure: the trailing slash is dropped from the path,
  // and "projects" collides with "Projects" regardless of case, giving "Projects-2". The
  // placeholder keeps the plain folder name.
  open("/home/ann/Projects/", {"projects"});
  EXPECT_EQ(sheet->pathLabel()->text(), "/home/ann/Projects");
  EXPECT_EQ(sheet->nameField()->text(), "Projects-2");
  EXPECT_EQ(sheet->nameField()->placeholderText(), "Projects");
  EXPECT_TRUE(sheet->model().isMeasuring());
  EXPECT_TRUE(sheet->measuringIndicator()->isVisible());
  EXPECT_FALSE(sheet->createButton()->isEnabled());
  QTest::keyClick(sheet->nameField(), Qt::Key_Return);
  EXPECT_TRUE(created.empty()) << "Return while measuring";
  shot(QStringLiteral("prefilled-measuring"));

  release.set_value();
  ASSERT_TRUE(measured());
  EXPECT_FALSE(sheet->measuringIndicator()->isVisible());
  EXPECT_EQ(sheet->sizeEditor()->field()->text(), "150");
  EXPECT_EQ(sheet->sizeEditor()->unitMenu()->currentText(), "MB");
  // The content is captioned in decimal units, 100 * 1,048,576 = 104,857,600 bytes or 104.9 MB,
  // while the volume's 150 MB counts in steps of 1024.
  EXPECT_EQ(sheet->sizeEditor()->contentLabel()->text(),
            "This folder has 104.9 MB of content. It will be preserved inside the new Tolvane.");
  EXPECT_TRUE(sheet->createButton()->isEnabled());
  shot(QStringLiteral("prefilled"));

  QTest::keyClick(sheet->nameField(), Qt::Key_Return);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].mountPath(), "/home/ann/Projects");
  EXPECT_EQ(created[0].customName, "Projects-2");
  EXPECT_EQ(created[0].size, (VolumeSize{150, SizeUnit::MB}));
  EXPECT_TRUE(sheet->isVisible()) << "the parent closes the sheet";
}

TEST_F(NewVolumeSheetTest, TheFolderPickerUpdatesTheLabelsAndATypedNameStays) {
  open("");
  QTest::mouseClick(sheet->chooseButton(), Qt::LeftButton);
  ASSERT_EQ(picker.openPicks(), 1u);
  EXPECT_EQ(picker.windows.front(), sheet.get());
  // choose() answers the pick that the click left open; std::nullopt further down means a
  // cancelled one.
  picker.choose(QStringLiteral("/home/ann/Music/"));
  EXPECT_EQ(sheet->pathLabel()->text(), "/home/ann/Music");
  EXPECT_EQ(sheet->pathLabel()->palette().color(QPalette::WindowText), Theme::primary(sheet->palette()));
  EXPECT_EQ(sheet->nameField()->text(), "Music");
  ASSERT_TRUE(measured());
  EXPECT_EQ(sheet->sizeEditor()->field()->text(), "17");

  sheet->nameField()->selectAll();
  QTest::keyClicks(sheet->nameField(), QStringLiteral("  Tunes "));
  // The model keeps the spaces while the name is typed; the created volume gets it trimmed, as
  // "Tunes".
  EXPECT_EQ(sheet->model().name(), "  Tunes ");
  EXPECT_TRUE(sheet->model().hasUserEditedName());

  QTest::mouseClick(sheet->chooseButton(), Qt::LeftButton);
  picker.choose(QStringLiteral("/home/ann/Projects"));
  EXPECT_EQ(sheet->nameField()->text(), "  Tunes ");
  EXPECT_EQ(sheet->nameField()->placeholderText(), "Projects");
  ASSERT_TRUE(measured());
  EXPECT_EQ(sheet->sizeEditor()->field()->text(), "150");

  // Cancelling the picker changes nothing.
  QTest::mouseClick(sheet->chooseButton(), Qt::LeftButton);
  picker.choose(std::nullopt);
  EXPECT_EQ(sheet->pathLabel()->text(), "/home/ann/Projects");

  // The size editor drives Create: typing below the floor, the arrows and the unit menu.
  auto* field = sheet->sizeEditor()->field();
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("100"));
  EXPECT_FALSE(sheet->createButton()->isEnabled());
  EXPECT_EQ(sheet->sizeEditor()->statusLabel()->text(), "Must be at least 150 MB to fit folder content");
  QTest::mouseClick(sheet->sizeEditor()->upButton(), Qt::LeftButton);
  // One press adds 64: 100 becomes 164, above the floor of 150, so Create comes back.
  EXPECT_EQ(field->text(), "164");
  EXPECT_TRUE(sheet->createButton()->isEnabled());
  QTest::keyClick(sheet->sizeEditor()->unitMenu(), Qt::Key_Down);
  // 164 MB is less than one GB, and the switch of unit yields 1 GB, not 0 or 164 GB.
  EXPECT_EQ(sheet->model().sizeEditor().size(), (VolumeSize{1, SizeUnit::GB}));
  EXPECT_EQ(field->text(), "1");

  QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].customName, "Tunes");
  EXPECT_EQ(created[0].size, (VolumeSize{1, SizeUnit::GB}));
}

TEST_F(NewVolumeSheetTest, EachFolderCheckShowsItsRedCaption) {
  mountPoints.insert("/home/ann/Music");
  const std::vector<std::tuple<std::string, std::string, QString>> cases = {
      {"/home/bob/Work", "Parent directory does not exist.", QStringLiteral("error-parent-missing")},
      {"/home/ann/.var/app/org.example.Editor",
       "This folder is reserved for sandboxed apps (Flatpak or Snap). Choose a different location.",
       QStringLiteral("error-reserved")},
      {"/home/ann/Music", "Already in use as a mount point.", QStringLiteral("error-mount-point")},
      {"/home/ann/Projects", "A volume with this mount path already exists.", QStringLiteral("error-duplicate")},
  };
  for (const auto& [path, message, state] : cases) {
    SCOPED_TRACE(path);
    // Each case opens a fresh sheet with the same taken path. That path has a trailing slash and
    // the case's own has none, so the duplicate is found only if the difference is ignored.
    open(path, {}, {"/home/ann/Projects/"});
    ASSERT_TRUE(measured());
    EXPECT_TRUE(sheet->pathErrorLabel()->isVisible());
    EXPECT_EQ(sheet->pathErrorLabel()->text().toStdString(), message);
    EXPECT_EQ(sheet->pathErrorLabel()->palette().color(QPalette::WindowText),
              Theme::system(SystemColor::red, sheet->palette()));
    EXPECT_FALSE(sheet->createButton()->isEnabled());
    shot(state);
  }
}

TEST_F(NewVolumeSheetTest, SizeCaptionsInTheSheet) {
  measures["/home/ann/Projects"] = {true, 1'500'000'000};
  open("/home/ann/Projects");
  ASSERT_TRUE(measured());
  auto* field = sheet->sizeEditor()->field();
  field->selectAll();
  // 1,500,000,000 bytes are about 1430.5 MB of 1,048,576 bytes; 1.5 times that is about 2146 MB,
  // or 2.1 GB, so 2000 falls short.
  QTest::keyClicks(field, QStringLiteral("2000"));
  EXPECT_EQ(sheet->sizeEditor()->statusLabel()->text(), "Must be at least 2.1 GB to fit folder content");
  shot(QStringLiteral("error-size-floor"));
  field->selectAll();
  // 75% of 16 GB is 12 GB, or 12,288 MB, below the 20,000 typed.
  QTest::keyClicks(field, QStringLiteral("20000"));
  EXPECT_EQ(sheet->sizeEditor()->statusLabel()->text(), "Cannot exceed 75% of system RAM (12 GB)");
  shot(QStringLiteral("error-size-maximum"));

  measures["/home/ann/Projects"] = {true, 1'500'000'000};
  // With 1 GB of memory the limit is 768 MB, under the floor of about 2146 MB, so no size fits and
  // Create stays off.
  open("/home/ann/Projects", {}, {}, 1ULL << 30);
  ASSERT_TRUE(measured());
  EXPECT_EQ(sheet->sizeEditor()->statusLabel()->text(),
            "This folder is too large to fit in a Tolvane (max 768 MB on this computer)");
  EXPECT_FALSE(sheet->createButton()->isEnabled());
  shot(QStringLiteral("error-folder-too-large"));

  // 75% of 2 GB is 1.5 GB, which the preset 4 GB exceeds without any typing; the German locale
  // writes it with a comma.
  open("", {}, {}, 2ULL << 30, "de_DE");
  EXPECT_EQ(sheet->sizeEditor()->statusLabel()->text(), "Cannot exceed 75% of system RAM (1,5 GB)");
  shot(QStringLiteral("german-caption"));
}

TEST_F(NewVolumeSheetTest, EscapeCancelsAndCreatesNothing) {
  open("/home/ann/Projects");
  ASSERT_TRUE(measured());
  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  EXPECT_FALSE(sheet->isVisible());
  // Escape hides the dialog through reject() but does not destroy it, as the fixture owns the
  // sheet, so the result can still be read.
  EXPECT_EQ(sheet->result(), QDialog::Rejected);
  EXPECT_TRUE(created.empty());
}

}  // namespace
}  // namespace tolvane::app
