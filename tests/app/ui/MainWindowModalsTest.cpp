/*
 * Drives the main window through its setup gate and its modal dialogs, checking which dialog
 * shows, what it says and what its buttons do. A test sets a fake's answer or a piece of shared
 * state, lets the event loop settle and then asks the window's presenter what is shown. Volume
 * actions end as strings in a list, so nothing is mounted or deleted. The tests of the delete
 * question at the end call it directly, without a main window. Many states are also saved as
 * pictures.
 */
#include "app/state/ErrorReporter.h"
#include "app/state/HelperRegistrar.h"
#include "app/state/MainWindowGate.h"
#include "app/state/NewVolumeSheetModel.h"
#include "app/state/PermissionStatusController.h"
#include "app/support/Grab.h"
#include "app/support/MainWindowHarness.h"
#include "app/support/RecordingUiPorts.h"
#include "app/support/ToolTips.h"
#include "app/support/UiTestSupport.h"
#include "app/ui/AnalyticsConsentSheet.h"
#include "app/ui/DeleteVolumeDialog.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowGateView.h"
#include "app/ui/MainWindowModalPresenter.h"
#include "app/ui/NewVolumeSheet.h"
#include "app/ui/OnboardingView.h"
#include "core/errors/HelperError.h"
#include "support/BuildPaths.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QToolBar>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <fstream>
#include <mutex>

namespace tolvane::app {
namespace {

using Kind = HelperServiceStatus::Kind;
using Volumes = std::vector<Volume>;

// systemctl's answer, set by the test.
class FakeServiceController final : public HelperServiceController {
 public:
  // The lock allows the status to be asked for on one thread while the test sets it on another.
  HelperServiceStatus status() override {
    std::lock_guard guard(mutex);
    return current;
  }
  // Registration succeeds at once, so the next status() already answers enabled.
  void register_() override { set(Kind::enabled); }
  void restart() override {}
  void set(Kind kind) {
    std::lock_guard guard(mutex);
    current = HelperServiceStatus::of(kind);
  }

 private:
  std::mutex mutex;
  // The default leaves the setup incomplete, so a gated test meets the onboarding unless it sets
  // another status first.
  HelperServiceStatus current = HelperServiceStatus::of(Kind::notRegistered);
};

// The helper's privilege probe, answering as the test says.
class ProbeBackend final : public frontend::VolumeMounting {
 public:
  void create(const Volume&) override {}
  void unmount(const Volume&) override {}
  void remount(const Volume&) override {}
  bool probeFullDiskAccess() override { return granted; }
  // Atomic for the same reason as the lock above. Access counts as missing until a test grants it.
  std::atomic<bool> granted{false};
};

// Lets the real preferences switch consent with no effect beyond what they store.
struct NoConsentSwitching final : AnalyticsConsentSwitching {
  void optIn() override {}
  void optOut() override {}
};

// A main window with its gate over a real permission controller (fake systemctl and probe), the
// real preferences on a temporary file and the real error reporter.
class MainWindowModalsTest : public test::MainWindowHarness {
 protected:
  static constexpr int kSettleTurns = 4;

  // The window belongs to the base class, whose members outlive this class's own. Without the
  // reset here it would still exist while the surfaces, the picker and the other members below are
  // gone. The display name is global to the application, so it is put back for the tests that
  // follow.
  ~MainWindowModalsTest() override {
    QGuiApplication::setApplicationDisplayName(previousDisplayName);
    window.reset();
    // Tasks and measures still out come back to the executor before it goes.
    QTest::qWait(0);
  }

  // Passing false for `gated` leaves the permissions out of the context. The window then opens
  // without the setup steps, and tests of the dialogs need no probe.
  void build(Volumes volumes, bool gated = true) {
    // As the app names itself.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tolvane"));
    load(std::move(volumes));
    const auto context = baseContext();
    context->errorReporting = reporter;
    // Mounting is not recorded: these windows only create, unmount and delete.
    context->volumeActions = std::make_shared<test::ScriptedVolumeActions>(
        [this](std::string what, Volume volume) { return record(std::move(what), std::move(volume)); });
    if (gated) context->permissions = permissions;
    context->preferences = preferences;
    // The same object that takes the window's error reports also feeds its alerts, so an error
    // queued on it comes back as a box.
    context->errorAlerts = reporter;
    // The picker is a member of the fixture, so the shared pointer gets a deleter that does
    // nothing; the default one would delete an object that was never allocated on its own.
    context->folderPicker = std::shared_ptr<FolderPicker>(&picker, [](FolderPicker*) {});
    context->physicalMemoryBytes = 16ULL << 30;
    context->rootAccessHelp = HelpLink{"https://help.example.org/root-access", ""};
    surfaces.onOpenRootAccessHelp = [this] { ++helpOpened; };
    surfaces.onShowFolder = [this](const std::string& folder) { shownFolders.push_back(folder); };
    context->surfaces = &surfaces;
    window = std::make_unique<MainWindow>(context);
    // A fixed palette keeps the pictures independent of the desktop's theme.
    window->setPalette(test::lightPalette());
    // A toolbar as the window's chrome adds one; the gate hides it while onboarding.
    toolbar = window->addToolBar(QStringLiteral("Volumes"));
    toolbar->addAction(QStringLiteral("New"));
  }

  // Finishes without suspending. The parameters are taken by value because a coroutine keeps its
  // own copies of them, while references could dangle if the task ran later. An entry is the
  // action and the volume's name, such as "unmount Scratch".
  async::Task<void> record(std::string what, Volume volume) {
    if (what != "mount") actions.push_back(what + " " + volume.name());
    co_return;
  }

  // Exposed is enough here, and no activation is asked for.
  bool show() { return MainWindowHarness::show(Activation::none, kSettleTurns); }
  // Runs several turns, because one change can queue the next: a state changes, the presenter
  // reacts, a dialog appears. Work that takes real time needs qWaitFor() instead.
  static void settle() {
    for (int i = 0; i < kSettleTurns; ++i) QApplication::processEvents();
  }
  // One refresh as the launch runs it, to its end (and any the onboarding started).
  void refresh() {
    auto run = [this] { return permissions->refresh(); };
    // Only starts the refresh; the wait below is what makes this call last until it has ended.
    async::spawn(executor, run);
    waitForRefreshes();
  }
  // The first settle gives a refresh that was just started the chance to raise its flag; without
  // it the wait could end before the work began. The second lets the widgets take over the result.
  // A timeout fails the test but returns only from this helper.
  void waitForRefreshes() {
    settle();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !permissions->isRefreshing.get(); }, 5000));
    settle();
  }

  [[nodiscard]] MainWindowGateView& gateView() const { return *window->gateView(); }
  [[nodiscard]] OnboardingView& onboarding() const { return *gateView().onboardingPage(); }
  [[nodiscard]] MainWindowModalPresenter& presenter() const { return *window->modalPresenter(); }
  [[nodiscard]] std::optional<ModalSurface> shown() const { return presenter().shownSurface(); }
  // Null when nothing is shown and also when the shown dialog is no message box.
  [[nodiscard]] QMessageBox* box() const { return qobject_cast<QMessageBox*>(presenter().shownDialog()); }
  // Empty without a box, so a comparison fails with a readable message instead of a crash.
  [[nodiscard]] QString boxMessage() const { return box() != nullptr ? box()->informativeText() : QString(); }
  // Reads the file through a fresh object, so a value held only in memory by the fixture's
  // defaults would not pass. A key that is not in the file gives nullopt.
  [[nodiscard]] std::optional<bool> storedFlag(std::string_view key) const {
    // As another program would read the file now.
    return AppDefaults(frontend::PreferencesFile(folder.path() / "preferences.json")).boolValue(key);
  }
  // Finds the button by its object name. The click may close the dialog, so pointers to the dialog
  // or its children should not be used after this returns.
  void clickButton(const char* name) {
    QDialog* dialog = presenter().shownDialog();
    ASSERT_NE(dialog, nullptr);
    auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    button->click();
    settle();
  }
  void shot(QWidget& widget, const QString& state) {
    test::grabToScreenshot(widget, QStringLiteral("mainWindowModals"), state);
  }
  // The window with its sheet drawn over it, as the user sees it.
  void shotOver(const QString& state) {
    // The dialog is a window of its own and is missing from a grab of the main window, so the two
    // pictures are put together here.
    QDialog* dialog = presenter().shownDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->ensurePolished();
    QPixmap picture = window->grab();
    QPainter painter(&picture);
    // Dims the window with black at 60 of 255, a little under a quarter.
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
    const QPixmap sheet = dialog->grab();
    // Centred, 40 pixels from the top: a sheet 400 wide over a window 1000 wide starts at x = 300.
    painter.drawPixmap((picture.width() - sheet.width()) / 2, 40, sheet);
    // The painter has to let go of the picture before it is saved.
    painter.end();
    const QString path = QString::fromUtf8(::tolvane::test::binaryDir()) +
                         QStringLiteral("/screenshots/mainWindowModals/") + state + ".png";
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(picture.save(path));
  }

  // Read while the fixture is constructed, before build() sets another name.
  QString previousDisplayName = QGuiApplication::applicationDisplayName();
  std::shared_ptr<AppPreferences> preferences{AppPreferences::full(
      {defaults, LoginItemController(folder.path() / "autostart", "Tolvane"), std::make_shared<NoConsentSwitching>()})};
  std::shared_ptr<FakeServiceController> service = std::make_shared<FakeServiceController>();
  std::shared_ptr<ProbeBackend> backend = std::make_shared<ProbeBackend>();
  // The initializer uses the service and the backend, so both must stay declared above it.
  std::shared_ptr<PermissionStatusController> permissions =
      PermissionStatusController::make(executor, service, backend, false);
  std::shared_ptr<ErrorReporter> reporter = std::make_shared<ErrorReporter>();
  test::RecordingFolderPicker picker;
  test::FakeSurfaces surfaces;
  QToolBar* toolbar = nullptr;
  std::vector<std::string> actions;
  int helpOpened = 0;
  std::vector<std::string> shownFolders;
};

TEST_F(MainWindowModalsTest, TheGateWalksFromTheSpinnerThroughOnboardingToTheVolumesThenAsksForConsentOnce) {
  build({alpha});
  ASSERT_TRUE(show());
  // Until the first probe: the spinner and the toolbar, no onboarding.
  EXPECT_EQ(gateView().currentWidget(), gateView().probingPage());
  EXPECT_TRUE(toolbar->isVisible());
  EXPECT_FALSE(onboarding().isVisible());
  shot(*window, QStringLiteral("gate-probing"));

  // Both fakes still answer no, so this first probe leads to the onboarding.
  refresh();
  EXPECT_EQ(gateView().currentWidget(), gateView().onboardingPage());
  EXPECT_FALSE(toolbar->isVisible());
  // Written when the window sees the first probe fail. The consent question at the end of this
  // test depends on it.
  EXPECT_EQ(storedFlag(DefaultsKey::analyticsConsentDue), std::optional<bool>(true));
  EXPECT_EQ(onboarding().helperBadgeState(), QStringLiteral("waiting"));
  EXPECT_EQ(onboarding().accessBadgeState(), QStringLiteral("waiting"));
  EXPECT_TRUE(onboarding().enableHelperButton()->isEnabled());
  EXPECT_TRUE(onboarding().openHelpButton()->isEnabled());
  EXPECT_EQ(onboarding().footerLabel()->text(), QStringLiteral("Both steps must be green to continue."));
  EXPECT_TRUE(onboarding().helperTextLabel()->text().endsWith(
      QStringLiteral("the service is named “com.marbleth.tolvane.helper”.")));
  shot(*window, QStringLiteral("onboarding-nothing-ready"));

  // As while a refresh runs.
  permissions->isRefreshing.set(true);
  settle();
  EXPECT_EQ(onboarding().helperBadgeState(), QStringLiteral("refreshing"));
  EXPECT_FALSE(onboarding().recheckButton()->isEnabled());
  shot(*window, QStringLiteral("onboarding-refreshing"));
  permissions->isRefreshing.set(false);

  onboarding().openHelpButton()->click();
  EXPECT_EQ(helpOpened, 1);

  // Enabling registers the unit (behind the administrator's prompt), then refreshes.
  onboarding().enableHelperButton()->click();
  // The click only starts the registration, so its result is awaited first and any refresh it set
  // off after that.
  ASSERT_TRUE(QTest::qWaitFor([this] { return permissions->helperStatus.get().kind == Kind::enabled; }, 5000));
  waitForRefreshes();
  onboarding().recheckButton()->click();
  waitForRefreshes();
  EXPECT_EQ(onboarding().helperBadgeState(), QStringLiteral("ready"));
  EXPECT_FALSE(onboarding().enableHelperButton()->isEnabled());
  EXPECT_EQ(onboarding().accessBadgeState(), QStringLiteral("waiting"));
  // One step of two is not enough to leave the onboarding.
  EXPECT_EQ(gateView().currentWidget(), gateView().onboardingPage());
  shot(*window, QStringLiteral("onboarding-helper-ready"));

  // The override turns step 2 green at once, which completes the setup.
  onboarding().overrideButton()->click();
  // Checked before any event turn: the override takes effect within the click itself. Only the
  // toolbar and the sheet are given time to follow.
  EXPECT_EQ(onboarding().accessBadgeState(), QStringLiteral("ready"));
  EXPECT_EQ(gateView().currentWidget(), gateView().volumesPage());
  settle();
  EXPECT_TRUE(toolbar->isVisible());
  ASSERT_EQ(shown(), std::optional<ModalSurface>(ModalSurface::analyticsConsent));
  auto* sheet = qobject_cast<AnalyticsConsentSheet*>(presenter().shownDialog());
  ASSERT_NE(sheet, nullptr);
  // Never chosen reads as consent.
  EXPECT_TRUE(sheet->checkbox()->isChecked());
  shot(*sheet, QStringLiteral("consent-sheet"));
  shotOver(QStringLiteral("consent-sheet-over-window"));

  // Each toggle is stored at once, as a JSON Boolean the tool reads.
  sheet->checkbox()->click();
  EXPECT_EQ(storedFlag(AppPreferences::kAnalyticsConsentKey), std::optional<bool>(false));
  sheet->checkbox()->click();
  // The box starts checked, so three clicks go off, on, off, and the file must read false again.
  sheet->checkbox()->click();
  EXPECT_EQ(storedFlag(AppPreferences::kAnalyticsConsentKey), std::optional<bool>(false));
  // Toggling is not yet an answer: the question counts as asked only once the sheet is continued.
  EXPECT_EQ(storedFlag(AppPreferences::kAnalyticsConsentPromptedKey), std::nullopt);

  // Return continues.
  QTest::keyClick(sheet, Qt::Key_Return);
  settle();
  EXPECT_EQ(shown(), std::nullopt);
  EXPECT_EQ(storedFlag(AppPreferences::kAnalyticsConsentPromptedKey), std::optional<bool>(true));
  EXPECT_FALSE(window->gate()->showingAnalyticsConsent.get());
}

// The masked unit's reason is on screen as a tooltip when the unit is unmasked: the shown tooltip
// goes with the reason, and a new reason replaces it.
TEST_F(MainWindowModalsTest, AShownTooltipOfTheSetupFollowsTheHelpersStateAndGoesWithItsReason) {
  build({alpha});
  ASSERT_TRUE(show());
  service->set(Kind::requiresApproval);
  refresh();
  // The same button is used across the refreshes below, so the page has to update it in place.
  QPushButton* enable = onboarding().enableHelperButton();
  ASSERT_FALSE(enable->isEnabled());
  const QString masked = QStringLiteral("The helper service is masked: unmask it first.");
  ASSERT_EQ(test::hoverToolTip(*enable, enable->rect().center()), masked);
  test::grabWithToolTip(*window, QStringLiteral("mainWindowModals"), QStringLiteral("onboarding-masked-tooltip"));

  // Unmasked: the button is enabled and has no reason left to show.
  service->set(Kind::notRegistered);
  refresh();
  EXPECT_TRUE(enable->isEnabled());
  EXPECT_TRUE(enable->toolTip().isEmpty());
  // Qt hides a tooltip after a short delay, so its end is waited for instead of checked at once.
  EXPECT_TRUE(QTest::qWaitFor([] { return test::shownToolTip() == nullptr; }, 2000))
      << "still shown: " << QToolTip::text().toStdString();

  // A reason that changes while it is shown is replaced by the new one.
  service->set(Kind::requiresApproval);
  refresh();
  ASSERT_EQ(test::hoverToolTip(*enable, enable->rect().center()), masked);
  service->set(Kind::noServiceManager);
  refresh();
  // The new text is taken from the button, so the test asks only that it exists, differs from the
  // old one and is the one on screen.
  const QString now = enable->toolTip();
  ASSERT_FALSE(now.isEmpty());
  ASSERT_NE(now, masked);
  EXPECT_NE(test::shownToolTip(), nullptr);
  EXPECT_EQ(QToolTip::text(), now);
  // The tooltip is shared by the whole application and would otherwise stay up into the next test.
  QToolTip::hideText();
}

TEST_F(MainWindowModalsTest, ASetupCompleteAtTheFirstProbeNeverAsksForConsent) {
  // Both answers are set before the window is built, so the first probe already finds everything
  // in place.
  service->set(Kind::enabled);
  backend->granted = true;
  build({alpha});
  ASSERT_TRUE(show());
  refresh();
  EXPECT_EQ(gateView().currentWidget(), gateView().volumesPage());
  EXPECT_TRUE(toolbar->isVisible());
  EXPECT_EQ(shown(), std::nullopt);
  // Asks for the key itself: a stored false would fail here too.
  EXPECT_FALSE(defaults->contains(DefaultsKey::analyticsConsentDue));
}

TEST_F(MainWindowModalsTest, AWindowOpenedAfterTheProbeFoundTheSetupIncompleteDoesNotMarkConsentDue) {
  // Runs before there is a window, so the controller already has its first result when the gate is
  // built. The gate shows the onboarding all the same, but the missing setup is not news to this
  // window and no consent becomes due.
  refresh();
  build({alpha});
  ASSERT_TRUE(show());
  waitForRefreshes();
  EXPECT_EQ(gateView().currentWidget(), gateView().onboardingPage());
  EXPECT_FALSE(toolbar->isVisible());
  EXPECT_FALSE(defaults->contains(DefaultsKey::analyticsConsentDue));
}

TEST_F(MainWindowModalsTest, ErrorsShowOneBoxEachInOrderAndTheFullDiskAccessAlertWaitsItsTurn) {
  build({alpha}, false);
  ASSERT_TRUE(show());
  for (const char* message : {"First failure.", "Second failure.", "Third failure."}) {
    // All three are queued before the event loop runs, so the order of the boxes comes from the
    // queue and not from timing.
    reporter->enqueueGenericError(std::make_shared<HelperError>(HelperError::helperRefused(message)));
  }
  settle();
  ASSERT_EQ(shown(), std::optional<ModalSurface>(ModalSurface::genericError));
  EXPECT_EQ(box()->text(), QStringLiteral("Tolvane Error"));
  EXPECT_EQ(boxMessage(), QStringLiteral("First failure."));
  shot(*box(), QStringLiteral("alert-generic-error"));
  QMessageBox* first = box();

  // Raised while a generic box shows: it waits.
  reporter->setPendingFDAAlert("/home/ann/Private");
  settle();
  // The same dialog object, so the waiting alert neither replaced nor rebuilt the box.
  EXPECT_EQ(box(), first);

  clickButton("generic-error-ok-button");
  EXPECT_NE(box(), first);
  EXPECT_EQ(boxMessage(), QStringLiteral("Second failure."));
  QTest::keyClick(box(), Qt::Key_Return);
  settle();
  EXPECT_EQ(boxMessage(), QStringLiteral("Third failure."));
  clickButton("generic-error-ok-button");

  // Raised after the three errors were queued, the folder alert comes up only when the last of
  // them is answered.
  ASSERT_EQ(shown(), std::optional<ModalSurface>(ModalSurface::fullDiskAccess));
  EXPECT_EQ(box()->text(), QStringLiteral("The Helper Cannot Reach This Folder"));
  EXPECT_TRUE(boxMessage().contains(QStringLiteral("systemctl status com.marbleth.tolvane.helper")));
  shot(*box(), QStringLiteral("alert-full-disk-access"));
  clickButton("full-disk-access-open-help-button");
  EXPECT_EQ(helpOpened, 1);
  // Answering clears the pending alert, so it does not come up again.
  EXPECT_EQ(reporter->pendingFDAAlert(), std::nullopt);
  EXPECT_EQ(shown(), std::nullopt);
}

TEST_F(MainWindowModalsTest, ThePreservedFilesAndToolInstalledAlerts) {
  build({alpha}, false);
  ASSERT_TRUE(show());
  // Both alerts are raised before the loop turns. The preserved files come first, and the
  // installed tool follows once that box is closed.
  reporter->setPendingRecoveredAlert("/data/recovered/Alpha");
  operations->commandLineToolInstalled.set(true);
  settle();
  ASSERT_EQ(shown(), std::optional<ModalSurface>(ModalSurface::recoveredFiles));
  EXPECT_EQ(box()->text(), QStringLiteral("Disk Removed — Files Preserved"));
  EXPECT_TRUE(boxMessage().endsWith(QStringLiteral("Your files are safely preserved in an internal path.")));
  shot(*box(), QStringLiteral("alert-files-preserved"));
  clickButton("files-preserved-show-button");
  EXPECT_EQ(shownFolders, (std::vector<std::string>{"/data/recovered/Alpha"}));
  EXPECT_EQ(reporter->pendingRecoveredAlert(), std::nullopt);

  ASSERT_EQ(shown(), std::optional<ModalSurface>(ModalSurface::toolInstalled));
  EXPECT_EQ(box()->text(), QStringLiteral("Tolvane command line tool was successfully installed!"));
  EXPECT_EQ(boxMessage(), QStringLiteral("The tool has been installed at \"/usr/local/bin/tolvane\".\nRun "
                                         "\"tolvane --help\" in terminal to learn more."));
  shot(*box(), QStringLiteral("alert-tool-installed"));
  QTest::keyClick(box(), Qt::Key_Escape);
  settle();
  // Escape counts as having seen the message, so the flag is lowered as well.
  EXPECT_FALSE(operations->commandLineToolInstalled.get());
  EXPECT_EQ(shown(), std::nullopt);
}

TEST_F(MainWindowModalsTest, TheDeleteDialogActsOnItsVolumeAfterABackgroundCreationMovesTheSelection) {
  build({alpha, beta}, false);
  ASSERT_TRUE(show());
  selection->select(beta.id());
  settle();
  // Works on the selection of this moment, which is beta.
  window->controller()->requestDelete();
  settle();
  ASSERT_EQ(shown(), std::optional<ModalSurface>(ModalSurface::deleteDialog));
  auto* dialog = qobject_cast<DeleteVolumeDialog*>(presenter().shownDialog());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->text(), QStringLiteral("Destroy \"Beta\"?"));
  EXPECT_EQ(dialog->informativeText(), QStringLiteral("The Tolvane can be deleted or kept as a folder with its data."));
  // The focus is on the choice that keeps the data, so a hasty Return deletes nothing.
  EXPECT_EQ(QApplication::focusWidget(), dialog->keepFolderButton());
  shot(*dialog, QStringLiteral("delete-dialog"));
  shotOver(QStringLiteral("delete-dialog-over-window"));

  // A creation finishing in the background selects its volume.
  selection->select(alpha.id());
  settle();
  dialog->deleteFolderButton()->click();
  settle();
  // Alpha is selected by now, yet Beta is deleted: the dialog keeps to the volume it was opened
  // for and named in its title.
  EXPECT_EQ(actions, (std::vector<std::string>{"deleteFolder Beta"}));
  EXPECT_EQ(shown(), std::nullopt);
}

TEST_F(MainWindowModalsTest, InTheDeleteDialogReturnKeepsTheFolderAndEscapeDoesNeither) {
  build({alpha, beta}, false);
  ASSERT_TRUE(show());
  // Posted as a request with an id, with no selection made first.
  operations->pendingDeleteRequest.set(alpha.id());
  settle();
  ASSERT_EQ(shown(), std::optional<ModalSurface>(ModalSurface::deleteDialog));
  // The request is used up when the dialog appears, not when it is answered. That is why the same
  // id can be posted again below and counts as a new request.
  EXPECT_EQ(operations->pendingDeleteRequest.get(), std::nullopt);
  QTest::keyClick(presenter().shownDialog(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(actions.empty());
  EXPECT_EQ(shown(), std::nullopt);

  operations->pendingDeleteRequest.set(alpha.id());
  settle();
  ASSERT_EQ(shown(), std::optional<ModalSurface>(ModalSurface::deleteDialog));
  QTest::keyClick(presenter().shownDialog(), Qt::Key_Return);
  settle();
  EXPECT_EQ(actions, (std::vector<std::string>{"deleteAndKeepData Alpha"}));
}

TEST_F(MainWindowModalsTest, APendingDeleteForNoVolumeClearsItselfAndShowsNothing) {
  build({alpha}, false);
  ASSERT_TRUE(show());
  // A fresh random id matches no volume in the store. The request must be dropped all the same, or
  // it would stay pending for good.
  operations->pendingDeleteRequest.set(Uuid::random());
  settle();
  EXPECT_EQ(operations->pendingDeleteRequest.get(), std::nullopt);
  EXPECT_EQ(shown(), std::nullopt);

  // One posted before the window appeared is answered when it does.
  window->hide();
  // Set without letting the loop run while the window is hidden, so the answer can only be seen
  // after the next show.
  operations->pendingDeleteRequest.set(alpha.id());
  ASSERT_TRUE(show());
  EXPECT_EQ(operations->pendingDeleteRequest.get(), std::nullopt);
  EXPECT_EQ(shown(), std::optional<ModalSurface>(ModalSurface::deleteDialog));
}

TEST_F(MainWindowModalsTest, TheUnmountConfirmationNamesItsVolume) {
  // Without a custom name the volume goes by the last part of its path, here "Scratch".
  Volume plain{Uuid::random(), {64, SizeUnit::MB}, "/srv/Scratch"};
  // With sync off the contents end with the session, which is what the question warns about.
  plain.options.syncEnabled = false;
  build({plain}, false);
  ASSERT_TRUE(show());
  window->controller()->guardedUnmount(plain);
  settle();
  ASSERT_EQ(shown(), std::optional<ModalSurface>(ModalSurface::unmountConfirm));
  EXPECT_EQ(box()->text(), QStringLiteral("Unmount Scratch?"));
  EXPECT_EQ(boxMessage(),
            QStringLiteral("All contents created during the session will be permanently lost. This cannot be undone."));
  shot(*box(), QStringLiteral("unmount-confirmation"));
  clickButton("unmount-confirm-button");
  EXPECT_EQ(actions, (std::vector<std::string>{"unmount Scratch"}));
  EXPECT_FALSE(window->controller()->showingUnmountConfirm.get());
  // Confirming clears both the flag and the remembered volume, so no stale volume is left for the
  // next question.
  EXPECT_EQ(window->controller()->volumeToUnmount.get(), std::nullopt);
}

// The unmount question and the delete dialog of a volume named with 120 characters cut the name
// at its end, keep the whole texts as tooltips and stay inside the window.
TEST_F(MainWindowModalsTest, TheAlertsNamingAVolumeCutALongNameAndStayInsideTheWindow) {
  const QString name = QString::fromUtf8(test::kLongVolumeName);
  Volume plain{Uuid::random(), {64, SizeUnit::MB}, "/srv/Reports", name.toStdString()};
  plain.options.syncEnabled = false;
  build({plain}, false);
  window->resize(1000, 640);
  ASSERT_TRUE(show());
  // Checks that the shown text has an ellipsis and lacks the full name, that the tooltip holds the
  // whole text, and that the dialog is no wider than the window. It serves both dialogs, since the
  // delete dialog is a message box too.
  const auto expectCut = [&](QMessageBox& alert, const QString& whole) {
    EXPECT_TRUE(alert.text().contains(QChar(0x2026))) << alert.text().toStdString();
    EXPECT_FALSE(alert.text().contains(name));
    // The name Qt itself gives the text label of a message box.
    const auto* title = alert.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(title, nullptr);
    // The tooltip is rich text made from the plain title, so markup characters in a volume's name
    // would show as typed.
    EXPECT_EQ(title->toolTip().toStdString(), Qt::convertFromPlainText(whole, Qt::WhiteSpaceNormal).toStdString());
    EXPECT_LE(alert.width(), window->width());
  };

  window->controller()->guardedUnmount(plain);
  settle();
  ASSERT_EQ(shown(), std::optional<ModalSurface>(ModalSurface::unmountConfirm));
  expectCut(*box(), QStringLiteral("Unmount ") + name + QStringLiteral("?"));
  shotOver(QStringLiteral("unmount-confirmation-long-name"));
  // Closed first, so that the delete dialog can have its turn.
  clickButton("unmount-cancel-button");

  selection->select(plain.id());
  settle();
  window->controller()->requestDelete();
  settle();
  ASSERT_EQ(shown(), std::optional<ModalSurface>(ModalSurface::deleteDialog));
  auto* dialog = qobject_cast<DeleteVolumeDialog*>(presenter().shownDialog());
  ASSERT_NE(dialog, nullptr);
  expectCut(*dialog, QStringLiteral("Destroy \"") + name + QStringLiteral("\"?"));
  shotOver(QStringLiteral("delete-dialog-long-name"));
  QTest::keyClick(dialog, Qt::Key_Escape);
  settle();
  EXPECT_TRUE(actions.empty());
}

// A folder whose one file is a sparse 100 MiB: its apparent size counts.
void makeSparseFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Sets the length without writing data: 100 << 20 is 104857600 bytes, which take up almost no
  // disk space where sparse files are supported.
  ASSERT_EQ(::ftruncate(fd, 100LL << 20), 0);
  ::close(fd);
}

TEST_F(MainWindowModalsTest, TheNewVolumeSheetStartsFromTheRequest) {
  const auto projects = folder.path() / "Projects";
  std::filesystem::create_directories(projects);
  makeSparseFile(projects / "data.bin");
  const auto ignorable = folder.path() / "Ignorable";
  std::filesystem::create_directories(ignorable);
  // A folder holding just these two entries has to measure as empty, as the last case expects.
  std::ofstream(ignorable / ".VolumeIcon.icns") << "icon";
  std::ofstream(ignorable / ".com.apple.timemachine.donotpresent") << "";

  struct Case {
    const char* name;
    Volumes volumes;
    std::optional<std::string> path;
    std::string mountPath;
    std::string volumeName;
    VolumeSize size;
    std::int64_t contentBytes;
  };
  Volume other{Uuid::random(), {1, SizeUnit::GB}, "/srv/elsewhere", "projects"};
  // A trailing slash is dropped from the path. The name comes from the folder, and "Projects"
  // becomes "Projects-2" because the existing "projects" differs only in case. The 100 MiB file
  // leads to a suggested 150 MB, while an empty measure, or no folder at all, leaves the size at 4
  // GB.
  const std::vector<Case> cases{
      {"prefilled", {alpha}, projects.string() + "/", projects.string(), "Projects", {150, SizeUnit::MB}, 100LL << 20},
      {"name taken", {other}, projects.string(), projects.string(), "Projects-2", {150, SizeUnit::MB}, 100LL << 20},
      {"empty request", {alpha}, std::nullopt, "", "", {4, SizeUnit::GB}, 0},
      {"ignorable entries only", {alpha}, ignorable.string(), ignorable.string(), "Ignorable", {4, SizeUnit::GB}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's window has to go before build() loads other volumes into the fixture it
    // uses.
    window.reset();
    build(c.volumes, false);
    ASSERT_TRUE(show());
    operations->pendingNewDiskRequest.set(
        PendingNewDiskRequest{Uuid::random(), c.path, PendingNewDiskRequest::Source::drop});
    settle();
    ASSERT_EQ(shown(), std::optional<ModalSurface>(ModalSurface::newVolume));
    auto* sheet = qobject_cast<NewVolumeSheet*>(presenter().shownDialog());
    ASSERT_NE(sheet, nullptr);
    // The folder is measured in the background, and the size and byte count checked below are
    // final only after that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->model().isMeasuring(); }, 5000));
    EXPECT_EQ(sheet->model().mountPath(), c.mountPath);
    EXPECT_EQ(sheet->model().name(), c.volumeName);
    EXPECT_EQ(sheet->model().sizeEditor().size(), c.size);
    EXPECT_EQ(sheet->model().folderSizeBytes(), c.contentBytes);
    if (std::string_view(c.name) == "prefilled") {
      settle();
      shotOver(QStringLiteral("new-volume-sheet-over-window"));
    }
    // Cancel closes the sheet and drops the request.
    sheet->cancelButton()->click();
    settle();
    EXPECT_EQ(operations->pendingNewDiskRequest.get(), std::nullopt);
    EXPECT_EQ(shown(), std::nullopt);
  }
}

TEST_F(MainWindowModalsTest, CreatingFromTheSheetClosesItAndStartsTheCreation) {
  build({}, false);
  ASSERT_TRUE(show());
  const auto projects = folder.path() / "Projects";
  std::filesystem::create_directories(projects);
  operations->pendingNewDiskRequest.set(
      PendingNewDiskRequest{Uuid::random(), projects.string(), PendingNewDiskRequest::Source::menuBar});
  settle();
  auto* sheet = qobject_cast<NewVolumeSheet*>(presenter().shownDialog());
  ASSERT_NE(sheet, nullptr);
  // The button may stay disabled for a while after the sheet opens, so the test waits for it
  // before clicking.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->createButton()->isEnabled(); }, 5000));
  sheet->createButton()->click();
  settle();
  EXPECT_EQ(shown(), std::nullopt);
  EXPECT_EQ(operations->pendingNewDiskRequest.get(), std::nullopt);
  // One entry only: the sheet hands the creation over a single time, and record() leaves out any
  // mount that follows.
  EXPECT_EQ(actions, (std::vector<std::string>{"create Projects"}));
}

TEST(DeleteVolumeQuestionTest, AsksForAVolumeAndAnswersOnce) {
  test::TestWindow parent;
  ASSERT_TRUE(parent.show());
  const Volume volume{Uuid::random(), {64, SizeUnit::MB}, "/srv/Notes"};
  struct Case {
    int key;
    DeleteVolumeChoice expected;
  };
  for (const Case& c :
       {Case{Qt::Key_Return, DeleteVolumeChoice::keepFolder}, Case{Qt::Key_Escape, DeleteVolumeChoice::cancel}}) {
    std::vector<DeleteVolumeChoice> answers;
    // A QPointer turns null when its object is destroyed, which is how the test sees that the
    // dialog deletes itself after the answer.
    QPointer<DeleteVolumeDialog> dialog = askDeleteVolume(
        parent.window.get(), volume, [&answers](DeleteVolumeChoice choice) { answers.push_back(choice); });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->text(), QStringLiteral("Destroy \"Notes\"?"));
    QTest::keyClick(dialog, static_cast<Qt::Key>(c.key));
    QApplication::processEvents();
    // Deferred deletions are not carried out by processEvents() when no event loop is running, as
    // in a test, so they are sent explicitly.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Comparing the whole list also catches a second answer, for instance one given again while
    // the dialog closes.
    EXPECT_EQ(answers, std::vector<DeleteVolumeChoice>{c.expected});
    EXPECT_TRUE(dialog.isNull());
  }
}

// The tray's delete question (no window of its own) cuts a long name as the window's does.
TEST(DeleteVolumeQuestionTest, ALongNameIsCutWithTheWholeTitleAsTooltip) {
  const QString name = QString::fromUtf8(test::kLongVolumeName);
  const Volume volume{Uuid::random(), {64, SizeUnit::MB}, "/srv/Reports", name.toStdString()};
  // The parent is null, so the dialog has no window to take its width from.
  QPointer<DeleteVolumeDialog> dialog = askDeleteVolume(nullptr, volume, [](DeleteVolumeChoice) {});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  // The cut falls at the end of the name, so the closing quote and the question mark stay after
  // the ellipsis.
  EXPECT_TRUE(dialog->text().endsWith(QStringLiteral("\u2026\"?"))) << dialog->text().toStdString();
  const auto* title = dialog->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->toolTip().toStdString(),
            Qt::convertFromPlainText(QStringLiteral("Destroy \"") + name + QStringLiteral("\"?"), Qt::WhiteSpaceNormal)
                .toStdString());
  // With no parent to compare with, a fixed bound stands in for the window's width.
  EXPECT_LE(dialog->width(), 600);
  QTest::keyClick(dialog, Qt::Key_Escape);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(dialog.isNull());
}

}  // namespace
}  // namespace tolvane::app
