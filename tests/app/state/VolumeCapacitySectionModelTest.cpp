// The usage section's texts, bar geometry, warning and size popover, on the volume options editor.
#include "app/state/VolumeCapacitySectionModel.h"

#include "app/state/VolumeOptionsViewModel.h"
#include "app/support/FakeRemoteProvisioning.h"
#include "async/ManualExecutor.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using Model = VolumeCapacitySectionModel;

constexpr std::int64_t kMebibyte = 1'048'576;
constexpr std::int64_t kGibibyte = 1'073'741'824;
const Uuid kId = *Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B");

TEST(VolumeCapacityTexts, Table) {
  struct Case {
    const char* name;
    // The third field says whether the usage has been measured; rows that leave it out count as
    // measured.
    CapacityUsage usage;
    VolumeSize configured;
    std::string total;
    std::string used;
    double fraction;
  };
  // A measured total from 1 GiB up is written in GB with one decimal, a smaller one in whole MB,
  // and the used amount takes the total's unit: 300 MiB of 4 GiB is 300 / 1024 = 0.29, written
  // "0.3 GB". With a total of zero or less, the configured size is written as entered, "4 GB" and
  // not "4.0 GB".
  const std::vector<Case> cases = {
      {"512 MiB", {0, 512 * kMebibyte}, {512, SizeUnit::MB}, "Total: 512 MB", "0 MB", 0.0},
      {"exactly 1 GiB", {0, 1024 * kMebibyte}, {1, SizeUnit::GB}, "Total: 1.0 GB", "0.0 GB", 0.0},
      {"4 GiB", {kGibibyte, 4 * kGibibyte}, {4, SizeUnit::GB}, "Total: 4.0 GB", "1.0 GB", 0.25},
      {"300 MiB of 4 GiB: the unit follows the total", {300 * kMebibyte, 4 * kGibibyte}, {4, SizeUnit::GB}, "Total: 4.0 GB",
       "0.3 GB", 300.0 / 4096.0},
      {"122 MiB of 512 MiB", {122 * kMebibyte, 512 * kMebibyte}, {512, SizeUnit::MB}, "Total: 512 MB", "122 MB",
       122.0 / 512.0},
      {"no capacity known: the configured size", {0, 0}, {4, SizeUnit::GB}, "Total: 4 GB", "N/A", 0.0},
      {"a negative total counts as unknown", {10, -5}, {700, SizeUnit::MB}, "Total: 700 MB", "N/A", 0.0},
      {"used above the total: unclamped", {5 * kGibibyte, 4 * kGibibyte}, {4, SizeUnit::GB}, "Total: 4.0 GB", "5.0 GB", 1.25},
      // Not measured yet: as the sidebar and the tray write it, not "0 MB".
      {"not measured yet", {0, 512 * kMebibyte, false}, {512, SizeUnit::MB}, "Total: 512 MB", "----", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Model::totalText(c.usage, c.configured), c.total) << c.name;
    EXPECT_EQ(Model::usedText(c.usage), c.used) << c.name;
    EXPECT_DOUBLE_EQ(Model::fraction(c.usage), c.fraction) << c.name;
  }
  // 300 MiB of 4 GiB fills 7.3 % of the bar.
  EXPECT_NEAR(Model::fillWidth(Model::fraction({300 * kMebibyte, 4 * kGibibyte}), 1000.0), 73.2, 0.1);
}

TEST(VolumeCapacityBarGeometry, FillAndMarkerStayOnTheBar) {
  struct Case {
    const char* name;
    double fraction;
    // Model::fraction can exceed 1, so the limiting to 0..1 has to happen here: 1.25 fills 300 px,
    // not 375.
    double fill;    // of a 300 px bar
    // The element is centred on the fill's end and then kept within 0 and 300 - 40 = 260. For 0.5
    // that is 150 - 20 = 130; for 0.03 it is 9 - 20 = -11, raised to 0; for 0.97 it is 291 - 20 =
    // 271, lowered to 260.
    double marker;  // start of a 40 px element under it
  };
  const std::vector<Case> cases = {
      {"nothing used: the leading edge", 0.0, 0.0, 0.0},
      {"negative", -0.5, 0.0, 0.0},
      {"near the leading edge: flush with it", 0.03, 9.0, 0.0},
      {"in between: centred under the fill's end", 0.5, 150.0, 130.0},
      {"near the trailing edge: flush with it", 0.97, 291.0, 260.0},
      {"full", 1.0, 300.0, 260.0},
      {"over-used: a full bar, marker at the trailing end", 1.25, 300.0, 260.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Model::fillWidth(c.fraction, 300.0), c.fill) << c.name;
    EXPECT_DOUBLE_EQ(Model::markerOffset(c.fraction, 300.0, 40.0), c.marker) << c.name;
  }
  // With no width the upper limit would be 0 - 40 = -40, so the lower limit of 0 has to win.
  EXPECT_DOUBLE_EQ(Model::markerOffset(0.7, 0.0, 40.0), 0.0) << "before the first measurement";
}

TEST(VolumeCapacityWarning, NamesTheUsageAndTheSmallestWholeMiBThatHoldsIt) {
  const CapacityUsage usage{1'500'000'000, 4 * kGibibyte};
  // 1,500,000,000 bytes are about 1430.5 MiB. Rounded up to 1431 and multiplied by 1,048,576, that
  // gives this number.
  EXPECT_EQ(Model::capacityOf(usage).minimumSizeBytes(), 1'500'512'256);
  // The second argument is the size in MiB. The warning counts in powers of ten, unlike the totals
  // above, so 1,500,512,256 bytes read as 1.5 GB.
  EXPECT_EQ(Model::minimumSizeWarning(usage, 1000),
            "Less than current usage (1.5 GB). The volume must be resized to at least 1.5 GB to be remounted.");
  EXPECT_TRUE(Model::minimumSizeWarning(usage, 1430).has_value());
  EXPECT_FALSE(Model::minimumSizeWarning(usage, 1431).has_value()) << "1431 MiB hold it";
  EXPECT_FALSE(Model::minimumSizeWarning({0, 4 * kGibibyte}, 16).has_value()) << "nothing in use";
  EXPECT_FALSE(Model::minimumSizeWarning({0, 0}, 16).has_value()) << "nothing known";
  // 600,000,000 bytes need 573 MiB, which is 600,834,048 bytes and therefore 600.8 MB. The two
  // amounts in the text differ here, which shows that the second one is the rounded-up size.
  EXPECT_EQ(Model::minimumSizeWarning({600'000'000, 4 * kGibibyte}, 16),
            "Less than current usage (600 MB). The volume must be resized to at least 600.8 MB to be remounted.");
}

// Puts the model on a real options editor whose committed size is 2048 MB, with 1.5 GB in use.
// That usage needs 1431 MiB, so the committed size holds it while the 1024 and 1000 MB typed in
// the tests do not.
class VolumeCapacitySectionModelTest : public ::testing::Test {
 protected:
  VolumeCapacitySectionModelTest() {
    editor = std::make_shared<VolumeOptionsViewModel>(
        VolumeOptionsViewModel::Dependencies{.executor = &executor,
                                             .provisioning = std::make_shared<test::FakeRemoteProvisioning>(),
                                             .providers = {},
                                             .remoteNameInUse = {}},
        Volume(kId, VolumeSize{2048, SizeUnit::MB}, "/home/u/Work"));
    model = std::make_unique<Model>(editor, 16 * static_cast<std::uint64_t>(kGibibyte), "en_US");
    model->usage.set({1'500'000'000, 2 * kGibibyte});
    // The popover state and draft size are recorded before the hook runs, so whatever the hook
    // stores cannot change the record. The hook is looked up at call time, so a test may set it
    // after the model was built.
    model->setOnApply([this] {
      applies.push_back({model->showingSizeEditor.get(), editor->draft.get().size});
      if (onApply) onApply();
    });
  }

  // Changes the name on a copy of the current draft and sets the whole draft back, so a size
  // already edited survives.
  void rename(const char* name) {
    Volume edited = editor->draft.get();
    edited.customName = name;
    editor->draft.set(edited);
  }

  struct Apply {
    bool showingWhenCalled;
    VolumeSize draftSize;
  };

  // Declared before the editor, which keeps a pointer to it, so that it is destroyed after the
  // editor.
  async::ManualExecutor executor;
  std::shared_ptr<VolumeOptionsViewModel> editor;
  std::unique_ptr<Model> model;
  std::vector<Apply> applies;
  std::function<void()> onApply;
};

TEST_F(VolumeCapacitySectionModelTest, AnOutsideClickRestoresTheSizeAndKeepsOtherEdits) {
  model->toggleSizeEditor();
  ASSERT_TRUE(model->showingSizeEditor.get());
  rename("Scratch");
  model->sizeEditor()->textEdited("1024");
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{1024, SizeUnit::MB})) << "edits reach the draft at once";
  EXPECT_TRUE(model->isBelowUsage());
  model->dismissSizeEditor();
  EXPECT_FALSE(model->showingSizeEditor.get());
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{2048, SizeUnit::MB}));
  EXPECT_EQ(model->sizeEditor()->size(), (VolumeSize{2048, SizeUnit::MB})) << "the editor follows the draft";
  EXPECT_EQ(editor->draft.get().customName, "Scratch");
  EXPECT_FALSE(model->isBelowUsage());
  EXPECT_TRUE(applies.empty());
}

TEST_F(VolumeCapacitySectionModelTest, TheTotalButtonTogglesAndClosingItRestoresToo) {
  model->toggleSizeEditor();
  model->sizeEditor()->step(1);
  EXPECT_NE(editor->draft.get().size, (VolumeSize{2048, SizeUnit::MB}));
  // A second toggle counts as a dismissal, not as an apply, so the stepped size is given up.
  model->toggleSizeEditor();
  EXPECT_FALSE(model->showingSizeEditor.get());
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{2048, SizeUnit::MB}));
}

TEST_F(VolumeCapacitySectionModelTest, ApplyKeepsTheEditedSizeEvenWhenTheScreenRefuses) {
  model->toggleSizeEditor();
  model->sizeEditor()->textEdited("1000");
  EXPECT_TRUE(model->isApplyEnabled()) << "a size below the usage does not disable apply";
  // No hook is set, so the committed size stays 2048 MB. The closing that follows must not take
  // the restoring path of a dismissal, or the 1000 MB would be lost.
  model->applySizeEdit();  // the screen refuses: nothing is stored
  ASSERT_EQ(applies.size(), 1u);
  EXPECT_TRUE(applies[0].showingWhenCalled) << "the apply request comes before the closing";
  EXPECT_EQ(applies[0].draftSize, (VolumeSize{1000, SizeUnit::MB}));
  EXPECT_FALSE(model->showingSizeEditor.get());
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{1000, SizeUnit::MB}));
  // The draft still holds 1000 MB when the popover opens again. Dismissing goes back to the
  // committed 2048 MB, not to the size found at opening.
  model->toggleSizeEditor();
  model->dismissSizeEditor();
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{2048, SizeUnit::MB})) << "the next dismissal restores again";
}

TEST_F(VolumeCapacitySectionModelTest, ApplyThatStoresTheSizeClosesWithTheNewSize) {
  // Plays a screen that accepts the edit: the draft becomes the committed volume while the popover
  // is still open. That commit may reset the draft to the stored size, which is harmless because
  // both are 3000 MB.
  onApply = [this] { editor->mergeStoredVolume(editor->makeDraftForApply()); };
  model->toggleSizeEditor();
  model->sizeEditor()->textEdited("3000");
  model->applySizeEdit();
  EXPECT_FALSE(model->showingSizeEditor.get());
  EXPECT_EQ(editor->committedVolume.get().size, (VolumeSize{3000, SizeUnit::MB}));
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{3000, SizeUnit::MB}));
}

TEST_F(VolumeCapacitySectionModelTest, ACommittedSizeChangeClosesThePopoverAndResetsTheDraftSize) {
  model->toggleSizeEditor();
  rename("Scratch");
  model->sizeEditor()->textEdited("1500");
  Volume stored = editor->committedVolume.get();
  stored.size = VolumeSize{4, SizeUnit::GB};
  // Changes the committed size from 2048 MB to 4 GB under an open popover. The half-typed 1500 MB
  // gives way to it, but the unsaved name stays.
  editor->mergeStoredVolume(stored);
  EXPECT_FALSE(model->showingSizeEditor.get());
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{4, SizeUnit::GB}));
  EXPECT_EQ(editor->draft.get().customName, "Scratch");

  // With the popover closed a stored change leaves the draft to the editor's merge.
  model->sizeEditor()->textEdited("5");
  stored.customName = "Renamed elsewhere";
  stored.size = VolumeSize{6, SizeUnit::GB};
  editor->mergeStoredVolume(stored);
  // The typed 5 means GB because the size editor had followed the draft to 4 GB. As 5 GB differs
  // from the 4 GB committed at that time, it counts as the user's edit, and the merge keeps it
  // over the newly stored 6 GB.
  EXPECT_EQ(editor->draft.get().size, (VolumeSize{5, SizeUnit::GB}));
}

TEST_F(VolumeCapacitySectionModelTest, ApplyNeedsAChangeAndAnAcceptableSize) {
  EXPECT_FALSE(model->isApplyEnabled()) << "nothing changed";
  model->toggleSizeEditor();
  model->sizeEditor()->textEdited("3");
  EXPECT_FALSE(model->isApplyEnabled()) << "below the smallest size";
  model->sizeEditor()->textEdited("3000");
  EXPECT_TRUE(model->isApplyEnabled());
  model->sizeEditor()->setUnit(SizeUnit::GB);
  EXPECT_TRUE(model->isApplyEnabled()) << "3 GB; and 2 GB would not be 2048 MB either: sizes compare value and unit";
  model->sizeEditor()->setUnit(SizeUnit::MB);
  model->sizeEditor()->textEdited("2048");
  EXPECT_FALSE(model->isApplyEnabled()) << "typed back to the committed size";
  rename("Scratch");
  EXPECT_TRUE(model->isApplyEnabled()) << "any change of the draft counts";
}

TEST_F(VolumeCapacitySectionModelTest, TheTotalFollowsTheCommittedVolumeWhenNothingIsMeasured) {
  // A zero total makes the text fall back to a configured size. The draft is then set to 700 MB to
  // show that the committed 2048 MB is used, and that unknown usage raises no warning even for a
  // small size.
  model->usage.set({0, 0});
  model->toggleSizeEditor();
  model->sizeEditor()->textEdited("700");
  EXPECT_EQ(model->totalText(), "Total: 2048 MB");
  EXPECT_EQ(model->usedText(), "N/A");
  EXPECT_FALSE(model->isBelowUsage());
}

}  // namespace
}  // namespace tolvane::app
