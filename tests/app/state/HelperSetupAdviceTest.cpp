/*
 * Pins the words and button states a user meets while setting up the helper, and the links to its
 * help page. A service status or a caught exception goes into HelperSetupAdvice and comes out as
 * text; OnboardingPresentation::of chooses between the state's advice and the problem of an
 * earlier attempt. HelpPages turns a topic into an address separately, from a build address and a
 * list of folders. The advice is compared word for word, so a new wording has to be changed here
 * too. One test reads the help page found for this install and needs that file in place.
 */
#include "app/state/HelperRegistrar.h"
#include "app/state/HelperSetupAdvice.h"
#include "app/state/HelpPages.h"
#include "app/state/MainWindowDialogTexts.h"
#include "app/state/OnboardingPresentation.h"
#include "frontend/SystemIntegration.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tolvane::app {
namespace {

using Kind = HelperServiceStatus::Kind;

// Every state that leaves the setup without the usual way on gets a note that names the way.
TEST(HelperSetupAdviceTest, EachStateThatNeedsTheUserSaysWhatToDo) {
  // The order of the steps matters: systemd refuses to enable a masked unit, so unmasking comes
  // first, and Recheck has to read the new state before the button can be used.
  EXPECT_EQ(HelperSetupAdvice::forStatus(HelperServiceStatus::of(Kind::requiresApproval)),
            "The helper service is masked on this system, so it cannot be enabled or started. To allow it again, run "
            "`sudo systemctl unmask com.marbleth.tolvane.helper` in a terminal, press Recheck, then Enable Helper "
            "Service.");
  // The command creates /run/tolvane first, since /run is normally emptied at boot, and "setsid
  // -f" detaches the helper from the terminal. The program's path comes from the frontend, so the
  // text follows the installed location.
  EXPECT_EQ(HelperSetupAdvice::forStatus(HelperServiceStatus::of(Kind::noServiceManager)),
            "systemd does not run here, so there is no helper service to enable. Start the helper yourself as root: "
            "run `sudo install -d -m 0755 /run/tolvane && sudo setsid -f " +
                frontend::installedHelperProgram() + "` in a terminal, then press Recheck.");
  EXPECT_EQ(HelperSetupAdvice::forStatus(HelperServiceStatus::of(Kind::startedByHand)),
            "systemd does not run here: the helper you started by hand answers. Start it again after every reboot.");
  // The text kept in an unknown status is quoted in the parentheses.
  EXPECT_EQ(HelperSetupAdvice::forStatus(HelperServiceStatus{Kind::unknown, "static"}),
            "Tolvane cannot tell the helper service's state (systemctl says: static). Check it with `systemctl status "
            "com.marbleth.tolvane.helper`; to enable it by hand, run `sudo systemctl enable --now "
            "com.marbleth.tolvane.helper` in a terminal, then press Recheck.");
  // No note for these: enabled needs nothing, and the other two are solved by the enable button.
  // That includes notFound, because registering can fall back to the installed copy of the unit
  // file.
  for (const Kind kind : {Kind::notRegistered, Kind::enabled, Kind::notFound}) {
    EXPECT_EQ(HelperSetupAdvice::forStatus(HelperServiceStatus::of(kind)), std::nullopt) << describe(kind);
  }
  EXPECT_EQ(HelperSetupAdvice::enableBlockedReason(Kind::requiresApproval),
            "The helper service is masked: unmask it first.");
  EXPECT_TRUE(HelperSetupAdvice::enableBlockedReason(Kind::noServiceManager));
  // The button stays usable for the same two states that get no note.
  EXPECT_FALSE(HelperSetupAdvice::enableBlockedReason(Kind::notRegistered));
  EXPECT_FALSE(HelperSetupAdvice::enableBlockedReason(Kind::notFound));
}

TEST(HelperSetupAdviceTest, AFailedEnablingIsExplainedByWhatRefusedIt) {
  // Starts in lower case because it continues a sentence in the rows that use it. Rows where the
  // command opens a sentence spell it out with a capital.
  const std::string terminal = "run `sudo systemctl enable --now com.marbleth.tolvane.helper` in a terminal, then press "
                               "Recheck.";
  struct Case {
    const char* name;
    // An exception_ptr lets one table hold different exception types. The code under test has to
    // rethrow it to learn which type it is.
    std::exception_ptr failure;
    std::string text;
  };
  // The type of the exception and then the status choose the text. pkexec itself answers 126 for a
  // dismissed prompt and 127 for a missing authorization; another status is systemctl's own. The
  // two rows with status 1 differ by message only: "does not exist" leads to a new install, since
  // enabling by hand would fail the same way. Quoted messages lose their trailing newline or full
  // stop where needed, so "odd." gives "failed: odd. Run" with a single stop.
  const std::vector<Case> cases{
      {"the prompt dismissed",
       std::make_exception_ptr(
           HelperServiceError("systemctl enable", 126, "Error executing command as another user: Request dismissed")),
       "The password prompt was dismissed, so the helper service was not enabled. Press Enable Helper Service to be "
       "asked again, or " +
           terminal},
      {"no polkit daemon",
       std::make_exception_ptr(HelperServiceError(
           "systemctl enable", 127,
           "Error getting authority: Error initializing authority: Could not connect: No such file or directory\n")),
       "polkit did not authorize enabling the helper service (Error getting authority: Error initializing authority: "
       "Could not connect: No such file or directory). Where no polkit agent runs, nobody can be asked for the "
       "password: " +
           terminal},
      {"systemctl's own refusal",
       std::make_exception_ptr(HelperServiceError(
           "systemctl enable", 1, "Failed to enable unit: Unit file com.marbleth.tolvane.helper.service is masked.")),
       "Enabling the helper service failed: Failed to enable unit: Unit file com.marbleth.tolvane.helper.service is "
       "masked. To see why, " +
           terminal},
      {"no unit anywhere",
       std::make_exception_ptr(HelperServiceError(
           "systemctl enable", 1, "Failed to enable unit: Unit file com.marbleth.tolvane.helper.service does not exist.")),
       "The helper service is not installed (Failed to enable unit: Unit file com.marbleth.tolvane.helper.service does "
       "not exist). Install Tolvane again with `sudo ./scripts/install.sh`, then press Recheck."},
      {"no pkexec", std::make_exception_ptr(std::system_error(ENOENT, std::generic_category(), "posix_spawn")),
       "Tolvane could not ask for the administrator's password (pkexec could not be started: No such file or "
       "directory). Run `sudo systemctl enable --now com.marbleth.tolvane.helper` in a terminal, then press Recheck."},
      {"anything else", std::make_exception_ptr(std::runtime_error("odd.")),
       "Enabling the helper service failed: odd. Run `sudo systemctl enable --now com.marbleth.tolvane.helper` in a "
       "terminal, then press Recheck."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HelperSetupAdvice::registrationFailed(c.failure), c.text);
  }
}

// The notes go under the helper's step; a blocked button says why.
TEST(HelperSetupAdviceTest, TheOnboardingShowsTheNoteAndWhyTheButtonsAreOff) {
  // Both sources of a note are set here. The advice for the masked state must win, because another
  // attempt cannot succeed until the unit is unmasked.
  OnboardingInputs masked;
  masked.helperStatus = HelperServiceStatus::of(Kind::requiresApproval);
  masked.registrationProblem = "an older failure";
  const OnboardingPresentation forMasked = OnboardingPresentation::of(masked);
  EXPECT_EQ(forMasked.helperNote, HelperSetupAdvice::masked()) << "the state's advice outlasts an attempt's";
  EXPECT_TRUE(forMasked.helperNoteIsProblem);
  EXPECT_FALSE(forMasked.enableHelperEnabled);
  EXPECT_EQ(forMasked.enableHelperToolTip, "The helper service is masked: unmask it first.");

  // The default status carries no advice, so the problem of the last attempt fills the note. The
  // button stays on, and its tooltip is empty because there is nothing to explain.
  OnboardingInputs refused;
  refused.registrationProblem = "The password prompt was dismissed.";
  const OnboardingPresentation forRefused = OnboardingPresentation::of(refused);
  EXPECT_EQ(forRefused.helperNote, "The password prompt was dismissed.");
  EXPECT_TRUE(forRefused.enableHelperEnabled) << "asking again is the way on";
  EXPECT_TRUE(forRefused.enableHelperToolTip.empty());

  // A helper started by hand completes the setup. Its note is a reminder about reboots, so it must
  // not be marked as a problem.
  OnboardingInputs byHand;
  byHand.helperEnabled = true;
  byHand.fdaGranted = true;
  byHand.helperStatus = HelperServiceStatus::of(Kind::startedByHand);
  const OnboardingPresentation forByHand = OnboardingPresentation::of(byHand);
  EXPECT_TRUE(forByHand.allGranted);
  EXPECT_FALSE(forByHand.helperNoteIsProblem);
  EXPECT_EQ(forByHand.helperNote, HelperSetupAdvice::startedByHand());

  OnboardingInputs noHelp;
  // A reason for missing help switches the button off and becomes its tooltip, the same pattern as
  // for the enable button.
  noHelp.helpUnavailableReason = std::string(HelpPages::kUnavailableReason);
  const OnboardingPresentation forNoHelp = OnboardingPresentation::of(noHelp);
  EXPECT_FALSE(forNoHelp.openHelpEnabled);
  EXPECT_EQ(forNoHelp.openHelpToolTip, HelpPages::kUnavailableReason);
}

// Every help link: the build's address, else the page installed with the app at its section, else
// none with the reason.
TEST(HelpPagesTest, TheBuildsAddressElseTheInstalledPageElseTheReason) {
  test::TempDir dir{"tolvane-help"};
  // This folder exists but holds no help.html, so the search has to go on to the next one.
  const auto empty = dir.path() / "empty";
  // The space is deliberate: it shows that paths are escaped in the file address, as
  // "share%20dir".
  const auto installed = dir.path() / "share dir/tolvane";
  std::filesystem::create_directories(empty);
  std::filesystem::create_directories(installed);
  std::ofstream(installed / "help.html") << "<html></html>";

  // A usable build address wins over the installed page and is returned unchanged, with no section
  // added.
  EXPECT_EQ(HelpPages::link(HelpTopic::rootAccess, "https://help.example.org/root", {installed}).address,
            "https://help.example.org/root");
  const HelpLink local = HelpPages::link(HelpTopic::rootAccess, "", {empty, installed});
  EXPECT_EQ(local.address, "file://" + (dir.path() / "share%20dir/tolvane/help.html").string() + "#root-access");
  // A build address that is not a link counts as none, so the installed page is used with the
  // topic's section.
  EXPECT_EQ(HelpPages::link(HelpTopic::synchronization, "not a link", {installed}).address,
            "file://" + (dir.path() / "share%20dir/tolvane/help.html").string() + "#synchronization");
  // The help center is the whole page, so its address has no "#" part.
  EXPECT_EQ(HelpPages::link(HelpTopic::helpCenter, "", {installed}).address,
            "file://" + (dir.path() / "share%20dir/tolvane/help.html").string());
  // Neither folder gives a page: the first has no help.html and the second is a relative path. The
  // link then has no address, only the reason.
  const HelpLink none = HelpPages::link(HelpTopic::helperSetup, "", {empty, "relative/dir"});
  EXPECT_FALSE(none.available());
  EXPECT_EQ(none.unavailableReason, HelpPages::kUnavailableReason);
  // The space becomes %20, "#" becomes %23 and "?" becomes %3F, while slashes and the dot stay.
  // "ä" is two bytes in UTF-8, so it becomes %C3%A4. Only the "#" before the anchor is left
  // unescaped.
  EXPECT_EQ(HelpPages::fileUrl("/a b/ä#?.html", "x"), "file:///a%20b/%C3%A4%23%3F.html#x");
}

// The page the install places holds every section a link opens.
TEST(HelpPagesTest, TheShippedHelpPageHasEverySectionTheLinksOpen) {
  const HelpLink link = HelpPages::forThisInstall(HelpTopic::helpCenter);
  // Has to stop the test on failure, since the address is dereferenced next.
  ASSERT_TRUE(link.available()) << link.unavailableReason;
  std::string path = link.address->substr(std::string("file://").size());
  std::ifstream page(path);
  ASSERT_TRUE(page) << path;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string html((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  // The help center is left out because it has no section of its own.
  for (const HelpTopic topic : {HelpTopic::helperSetup, HelpTopic::rootAccess, HelpTopic::synchronization}) {
    const std::string id = "id=\"" + std::string(HelpPages::anchor(topic)) + "\"";
    EXPECT_NE(html.find(id), std::string::npos) << id;
  }
  // The page must give the same unmask command as the advice for a masked unit.
  EXPECT_NE(html.find("sudo systemctl unmask com.marbleth.tolvane.helper"), std::string::npos);
}

// The setup's words are Linux's: no macOS place, program or setting reaches the user.
TEST(HelperSetupAdviceTest, TheSetupTextsNameNoMacOSThing) {
  // The list is kept by hand: a new setup text is checked only once it is added here.
  std::vector<std::string> texts{
      std::string(OnboardingTexts::subtitle), std::string(OnboardingTexts::accessStepTitle),
      std::string(OnboardingTexts::accessStepText), std::string(OnboardingTexts::overrideButton),
      std::string(OnboardingTexts::overrideTooltip), OnboardingTexts::helperStepText("Tolvane"),
      std::string(MainWindowDialogTexts::fullDiskAccessTitle), std::string(MainWindowDialogTexts::fullDiskAccessMessage),
      HelperSetupAdvice::masked(), HelperSetupAdvice::withoutSystemd("/usr/local/libexec/tolvane/TolvaneHelper"),
      HelperSetupAdvice::startedByHand(), HelperRegistrationError::postRegisterText(),
      HelperRegistrationError::unreachableText(), std::string(HelpPages::kUnavailableReason)};
  for (const std::string& text : texts) {
    // The search is for exact substrings and minds case: "Terminal" is refused as the name of a
    // program, while "in a terminal" in the advice passes. The constants may keep fullDiskAccess
    // in their names, since only their text is checked.
    for (const char* macOnly : {"macOS", "Finder", "Dock", "launchd", "XPC", "System Settings", "Login Items",
                                "FSEvents", "Full Disk Access", ".app", "Terminal", "xattr", "quarantine"}) {
      EXPECT_EQ(text.find(macOnly), std::string::npos) << macOnly << " in: " << text;
    }
  }
}

}  // namespace
}  // namespace tolvane::app
