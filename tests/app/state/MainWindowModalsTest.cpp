/*
 * Checks the decisions behind the main window's pages and dialogs: which page the gate shows, when
 * the analytics question appears, which modal comes next, and how texts and onboarding controls
 * are derived. The gate tests store permission results as a finished refresh would and read the
 * gate's answer, with real preferences on a temporary file so that a second gate sees what the
 * first one saved. The remaining tests call functions that turn inputs into results, mostly
 * through tables, and need no window.
 */
#include "app/state/MainWindowDialogTexts.h"
#include "app/state/MainWindowGate.h"
#include "app/state/MiddleTruncation.h"
#include "app/state/ModalQueue.h"
#include "app/state/OnboardingPresentation.h"
#include "app/state/UncategorizedError.h"
#include "async/ManualExecutor.h"
#include "core/errors/HelperError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using Kind = HelperServiceStatus::Kind;

// The preferences need something to switch analytics with; these empty calls let the tests answer
// the question without any effect outside.
struct NoConsentSwitching final : AnalyticsConsentSwitching {
  void optIn() override {}
  void optOut() override {}
};

// A window's gate over a permission controller whose state the test sets as a probe would, and
// the real preferences on a temporary file.
class MainWindowGateTest : public ::testing::Test {
 protected:
  // Each gate stands for one window. Gates made in the same test share permissions and
  // preferences, which is how a later window learns that the question was already answered.
  std::unique_ptr<MainWindowGate> makeGate() { return std::make_unique<MainWindowGate>(contextWith(permissions)); }
  // Takes the controller as a parameter so that a test can also pass a bypassed one or none at
  // all.
  std::shared_ptr<AppContext> contextWith(std::shared_ptr<PermissionStatusController> controller) {
    auto context = std::make_shared<AppContext>(executor);
    context->permissions = std::move(controller);
    context->defaults = defaults;
    context->preferences = preferences;
    return context;
  }
  // What one finished refresh stores.
  void probe(bool helperEnabled, bool fdaGranted) {
    permissions->helperStatus.set(HelperServiceStatus::of(helperEnabled ? Kind::enabled : Kind::notRegistered));
    permissions->fdaGranted.set(fdaGranted);
    // Set after the two results, so whoever reacts to the finished probe already finds both in
    // place.
    permissions->didInitialProbe.set(true);
  }
  // The optional tells a key that was never written from one that was written as false.
  [[nodiscard]] std::optional<bool> consentDue() const { return defaults->boolValue(DefaultsKey::analyticsConsentDue); }

  async::ManualExecutor executor;
  // Members are initialised in order, so the folder must precede the preferences built on its
  // path, and the defaults must precede the preferences that share them.
  test::TempDir folder{"gate"};
  std::shared_ptr<AppDefaults> defaults =
      std::make_shared<AppDefaults>(frontend::PreferencesFile(folder.path() / "preferences.json"));
  std::shared_ptr<AppPreferences> preferences{AppPreferences::full(
      {defaults, LoginItemController(folder.path() / "autostart", "Tolvane"), std::make_shared<NoConsentSwitching>()})};
  std::shared_ptr<PermissionStatusController> permissions =
      PermissionStatusController::make(executor, nullptr, nullptr, false);
};

TEST_F(MainWindowGateTest, OnboardingThenGrantedAsksForConsentOnceAfterTheSetup) {
  auto gate = makeGate();
  gate->appeared();
  EXPECT_EQ(gate->page(), GatePage::probing);
  EXPECT_TRUE(gate->toolbarVisible());

  // The first probe finds the setup incomplete while this window is watching. That marks the
  // question as due in the defaults, but it is not shown during onboarding.
  probe(false, false);
  EXPECT_EQ(gate->page(), GatePage::onboarding);
  EXPECT_FALSE(gate->toolbarVisible());
  EXPECT_EQ(consentDue(), std::optional<bool>(true));
  EXPECT_FALSE(gate->showingAnalyticsConsent.get());

  probe(true, true);
  EXPECT_EQ(gate->page(), GatePage::volumes);
  EXPECT_TRUE(gate->toolbarVisible());
  EXPECT_TRUE(gate->showingAnalyticsConsent.get());

  gate->consentDismissed();
  EXPECT_FALSE(gate->showingAnalyticsConsent.get());
  // The answer is checked both through the preferences and under its key in the defaults, since
  // later windows depend on it being stored.
  EXPECT_TRUE(preferences->analyticsConsentPrompted());
  EXPECT_EQ(defaults->boolValue(AppPreferences::kAnalyticsConsentPromptedKey), std::optional<bool>(true));

  // Losing and regaining the setup does not ask again.
  permissions->fdaGranted.set(false);
  permissions->fdaGranted.set(true);
  EXPECT_FALSE(gate->showingAnalyticsConsent.get());
  // Nor does the next window.
  auto next = makeGate();
  next->appeared();
  EXPECT_FALSE(next->showingAnalyticsConsent.get());
}

TEST_F(MainWindowGateTest, ASetupCompleteAtTheFirstProbeNeverAsks) {
  auto gate = makeGate();
  gate->appeared();
  probe(true, true);
  EXPECT_EQ(gate->page(), GatePage::volumes);
  EXPECT_FALSE(gate->showingAnalyticsConsent.get());
  // The key must be absent, not merely false: a setup that was complete from the start leaves no
  // trace of a question.
  EXPECT_FALSE(defaults->contains(DefaultsKey::analyticsConsentDue));
}

TEST_F(MainWindowGateTest, AWindowOpenedAfterTheProbeFoundTheSetupIncompleteDoesNotMarkConsentDue) {
  // The probe finishes before the gate exists, so this window never sees the change from probing
  // to incomplete that would mark the question as due.
  probe(false, false);
  auto gate = makeGate();
  gate->appeared();
  EXPECT_EQ(gate->page(), GatePage::onboarding);
  EXPECT_FALSE(defaults->contains(DefaultsKey::analyticsConsentDue));
  // Granting now asks nothing: the question was never due.
  probe(true, true);
  EXPECT_FALSE(gate->showingAnalyticsConsent.get());
}

TEST_F(MainWindowGateTest, AQuestionLeftDueByAnEarlierRunIsAskedAtTheFirstAppearanceWithSetupComplete) {
  (void)defaults->setValue(DefaultsKey::analyticsConsentDue, true);
  probe(true, false);
  // Full access was not granted, but the user's override takes its place, so the setup counts as
  // complete.
  permissions->userOverrodeFDA.set(true);
  auto gate = makeGate();
  // Building the gate is not enough; the question waits until the window has appeared.
  EXPECT_FALSE(gate->showingAnalyticsConsent.get());
  gate->appeared();
  EXPECT_TRUE(gate->showingAnalyticsConsent.get());

  // Answered before: never again.
  gate->consentDismissed();
  auto later = makeGate();
  later->appeared();
  EXPECT_FALSE(later->showingAnalyticsConsent.get());
}

TEST_F(MainWindowGateTest, ABypassedControllerAndNoControllerOpenTheGateAtOnce) {
  // The last argument bypasses the checks, so the gate opens without waiting for any probe.
  auto bypassed = PermissionStatusController::make(executor, nullptr, nullptr, true);
  MainWindowGate gate(contextWith(bypassed));
  EXPECT_EQ(gate.page(), GatePage::volumes);
  // Without a permission controller there is nothing to wait for. The gate shows the volumes, and
  // appearing must cope with the missing controller.
  MainWindowGate none(contextWith(nullptr));
  EXPECT_EQ(none.page(), GatePage::volumes);
  none.appeared();
  EXPECT_FALSE(none.showingAnalyticsConsent.get());
}

TEST(ModalQueueTest, OneSurfaceAtATimeInTheFixedOrder) {
  using S = ModalSurface;
  // The order in which surfaces are listed here does not matter, as the queue ranks them itself.
  // The ID tells one generic error from the next.
  const auto demand = [](std::initializer_list<S> surfaces, std::int64_t id = 1) {
    ModalDemand d;
    for (S s : surfaces) d.want(s);
    d.genericPresentationID = id;
    return d;
  };
  struct Case {
    const char* name;
    std::optional<ShownModal> shown;
    ModalDemand demand;
    // The first part says whether the shown surface closes, the second which one opens. An empty
    // step does neither, and {true, nullopt} closes without opening anything.
    ModalStep expected;
  };
  const std::vector<Case> cases{
      {"nothing due", std::nullopt, demand({}), {}},
      {"first due in order",
       std::nullopt,
       demand({S::deleteDialog, S::fullDiskAccess, S::genericError}),
       {false, S::genericError}},
      {"shown stays while still due, even behind an earlier rank",
       ShownModal{S::deleteDialog, 0},
       demand({S::genericError, S::deleteDialog}),
       {}},
      {"shown closes and the next opens",
       ShownModal{S::genericError, 1},
       demand({S::fullDiskAccess}),
       {true, S::fullDiskAccess}},
      {"a new generic error is a fresh box",
       ShownModal{S::genericError, 1},
       demand({S::genericError}, 2),
       {true, S::genericError}},
      {"an owner's sheet holds the rest back", std::nullopt, demand({S::unsavedChanges, S::genericError}), {}},
      {"shown closes behind an owner's sheet",
       ShownModal{S::toolInstalled, 0},
       demand({S::unmountProgress, S::deleteDialog}),
       {true, std::nullopt}},
      {"the helper alert comes last",
       std::nullopt,
       demand({S::helperToolRequired, S::unmountConfirm}),
       {false, S::unmountConfirm}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A shown surface is not displaced by a higher rank as long as it is still due. Only a generic
    // error with a new ID, such as 2 after 1, is closed and opened again.
    EXPECT_EQ(nextModalStep(c.shown, c.demand), c.expected);
  }
}

TEST(MiddleTruncationTest, KeepsShortTextsAndCutsLongOnesInTheMiddle) {
  EXPECT_EQ(truncateMiddleLines(""), "");
  EXPECT_EQ(truncateMiddleLines("one\ntwo"), "one\ntwo");
  std::string fifty;
  // Ends with a newline, which must not count as a fifty-first line: the text is exactly at the
  // limit and comes back unchanged.
  for (int i = 1; i <= 50; ++i) fifty += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(truncateMiddleLines(fifty), fifty);

  std::string long_;
  // The last line gets no newline, so this is 120 lines with no empty piece at the end.
  for (int i = 1; i <= 120; ++i) long_ += "line " + std::to_string(i) + (i < 120 ? "\n" : "");
  const std::string cut = truncateMiddleLines(long_);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = cut.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(cut.substr(start, end - start));
  }
  // The loop stops at the last newline, so the piece after it has to be added here.
  lines.push_back(cut.substr(start));
  ASSERT_EQ(lines.size(), 50U);
  EXPECT_EQ(lines.front(), "line 1");
  EXPECT_EQ(lines[24], "line 25");
  EXPECT_EQ(lines[25], "…");
  EXPECT_EQ(lines[26], "line 97");
  EXPECT_EQ(lines.back(), "line 120");
}

TEST(MainWindowDialogTextsTest, TitlesAndMessages) {
  EXPECT_EQ(MainWindowDialogTexts::deleteDialogTitle(std::nullopt), "Destroy \"Volume\"?");
  EXPECT_EQ(MainWindowDialogTexts::deleteDialogTitle("Projects"), "Destroy \"Projects\"?");
  // Without a custom name a volume is named after its folder.
  const Volume plain(Uuid::random(), {1, SizeUnit::GB}, "/home/me/Build");
  EXPECT_EQ(MainWindowDialogTexts::unmountConfirmTitle(plain), "Unmount Build?");
  EXPECT_EQ(MainWindowDialogTexts::unmountConfirmTitle(std::nullopt), "Unmount Volume?");
  EXPECT_EQ(MainWindowDialogTexts::toolInstalledMessage("/usr/local/bin/tolvane"),
            "The tool has been installed at \"/usr/local/bin/tolvane\".\nRun \"tolvane --help\" in terminal to "
            "learn more.");
  EXPECT_EQ(MainWindowDialogTexts::recoveredMessage(std::nullopt), "");
  EXPECT_EQ(MainWindowDialogTexts::recoveredMessage("/data/recovered/x"),
            "The disk was removed, but its last save could not be written to your folder, which still has its "
            "previous contents.\nYour files are safely preserved in an internal path.");
  // The error is passed by pointer, and null stands for no error and gives an empty text.
  EXPECT_EQ(MainWindowDialogTexts::genericErrorMessage(nullptr), "");
  const HelperError helper = HelperError::helperRefused("Refused.");
  EXPECT_EQ(MainWindowDialogTexts::genericErrorMessage(&helper), "Refused.");
}

TEST(OnboardingPresentationTest, BadgesButtonsAndFooterFollowThePermissionState) {
  using B = StepBadge;
  struct Case {
    const char* name;
    // In order: helper ready, access confirmed by the probe, access overridden by the user, and
    // refresh running.
    OnboardingInputs in;
    B helper, access;
    // The override stays visible but disabled once it is used, and disappears when the probe
    // itself confirms access. Recheck is disabled only while a refresh runs.
    bool enableHelper, openHelp, overrideVisible, overrideEnabled, recheck;
    // The closing text needs the helper and access together; access may come from the probe or
    // from the override.
    std::string_view footer;
  };
  constexpr auto needed = OnboardingTexts::bothStepsNeeded;
  constexpr auto done = OnboardingTexts::allSet;
  const std::vector<Case> cases{
      {"nothing ready", {false, false, false, false}, B::waiting, B::waiting, true, true, true, true, true, needed},
      {"refreshing", {false, false, false, true}, B::refreshing, B::refreshing, true, true, true, true, false, needed},
      {"helper ready", {true, false, false, false}, B::ready, B::waiting, false, true, true, true, true, needed},
      {"helper ready, refreshing",
       {true, false, false, true},
       B::ready,
       B::refreshing,
       false,
       true,
       true,
       true,
       false,
       needed},
      {"override alone", {false, false, true, false}, B::waiting, B::ready, true, false, true, false, true, needed},
      {"helper and override", {true, false, true, false}, B::ready, B::ready, false, false, true, false, true, done},
      {"probe answered", {true, true, false, false}, B::ready, B::ready, false, false, false, true, true, done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OnboardingPresentation p = OnboardingPresentation::of(c.in);
    // A step that is ready keeps its badge during a refresh; only waiting steps change to
    // refreshing.
    EXPECT_EQ(p.helperBadge, c.helper);
    EXPECT_EQ(p.accessBadge, c.access);
    EXPECT_EQ(p.enableHelperEnabled, c.enableHelper);
    EXPECT_EQ(p.openHelpEnabled, c.openHelp);
    EXPECT_EQ(p.overrideVisible, c.overrideVisible);
    EXPECT_EQ(p.overrideEnabled, c.overrideEnabled);
    EXPECT_EQ(p.recheckEnabled, c.recheck);
    // The spinner has no column of its own, because it shows exactly when recheck is disabled.
    EXPECT_EQ(p.recheckShowsSpinner, !c.recheck);
    EXPECT_EQ(p.footer, c.footer);
  }
}

TEST(OnboardingPresentationTest, Texts) {
  EXPECT_EQ(OnboardingTexts::helperStepText("Tolvane"),
            "Tolvane uses a background helper to mount and unmount Tolvanes. Enable it with your administrator "
            "password — the service is named “com.marbleth.tolvane.helper”.");
  // An empty application name falls back to the default one, so the sentence never starts with a
  // gap. The eight characters compared are the name and the space after it.
  EXPECT_EQ(OnboardingTexts::helperStepText("").substr(0, 8), "Tolvane ");
  EXPECT_EQ(OnboardingTexts::stepHeading(2, OnboardingTexts::accessStepTitle), "Step 2 — Confirm root access");
  // A dash is the dash itself, never two hyphens standing in for it.
  for (const std::string& text : {std::string(OnboardingTexts::subtitle), std::string(OnboardingTexts::overrideTooltip),
                                  std::string(OnboardingTexts::accessStepText), OnboardingTexts::helperStepText("Tolvane"),
                                  OnboardingTexts::stepHeading(1, OnboardingTexts::helperStepTitle)}) {
    EXPECT_EQ(text.find("--"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tolvane::app
