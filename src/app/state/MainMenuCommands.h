#pragma once

#include "app/state/VolumeOngoingOperations.h"
#include "app/state/VolumeSelectionState.h"
#include "app/state/VolumeStore.h"

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::app {

// What the menu bar's items do and when they can. New and Delete only post requests that the main
// window answers; Help opens the build's addresses (an item whose address is unusable is disabled).
struct MainMenuCommands {
  // The menus, in menu-bar order; Linux has no application menu, so a leading one of the app's
  // own name holds About, the tool installation, the update check and Quit.
  static constexpr std::string_view kAppMenu = "Tolvane";
  static constexpr std::string_view kFileMenu = "File";
  static constexpr std::string_view kViewMenu = "View";
  static constexpr std::string_view kHelpMenu = "Help";

  static constexpr std::string_view kAbout = "About Tolvane";
  static constexpr std::string_view kInstallCommandLineTool = "Install Command Line tool\u2026";
  static constexpr std::string_view kCheckForUpdates = "Check for Updates\u2026";
  static constexpr std::string_view kQuit = "Quit Tolvane";
  static constexpr std::string_view kNewVolume = "New Tolvane";
  static constexpr std::string_view kDeleteVolume = "Delete Tolvane";
  static constexpr std::string_view kHideSidebar = "Hide Sidebar";
  static constexpr std::string_view kShowSidebar = "Show Sidebar";
  static constexpr std::string_view kHelpCenter = "Online Help Center";
  static constexpr std::string_view kSubmitFeedback = "Submit Feedback\u2026";
  static constexpr std::string_view kAskQuestion = "Ask a Question\u2026";
  static constexpr std::string_view kFeatureRequest = "Submit a Feature Request / Bug Report\u2026";

  // Why a link item is disabled: the build names no address for it (the help centre's reason is
  // HelpPages::kUnavailableReason).
  static constexpr std::string_view kNoFeedbackPage = "This copy of Tolvane was built without a feedback page.";
  static constexpr std::string_view kNoQuestionForm = "This copy of Tolvane was built without a page for questions.";
  static constexpr std::string_view kNoIssueTracker = "This copy of Tolvane was built without an issue tracker.";

  // The Help menu's addresses (each none when unusable; the help centre is HelpPages' link).
  struct HelpLinks {
    std::optional<std::string> helpCenter;
    std::optional<std::string> feedbackSurvey;
    std::optional<std::string> askQuestion;
    std::optional<std::string> featureRequest;

    // The build's settings.
    [[nodiscard]] static HelpLinks forThisBuild();
  };

  // "New Tolvane": a fresh request as the toolbar's button makes it (no folder filled in).
  [[nodiscard]] static PendingNewDiskRequest newVolumeRequest();
  static void postNewVolume(VolumeOngoingOperations& operations);

  // "Delete Tolvane" is enabled while the selection names a stored volume.
  [[nodiscard]] static bool canDelete(const VolumeStore& store, const VolumeSelectionState& selection);
  // Posts the selected volume's id as the delete request; false (and nothing posted) when no
  // stored volume is selected. A request still standing for the same volume is withdrawn first,
  // so every Delete reaches the window as a change.
  static bool postDelete(VolumeOngoingOperations& operations, const VolumeStore& store,
                         const VolumeSelectionState& selection);

  // The sidebar item's title for the sidebar's present state.
  [[nodiscard]] static std::string_view sidebarToggleTitle(bool sidebarShown) {
    return sidebarShown ? kHideSidebar : kShowSidebar;
  }
};

}  // namespace tolvane::app
