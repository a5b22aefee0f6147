// The detail header's rename on the volume options editor.
#include "app/state/VolumeDetailHeaderModel.h"

#include "app/state/ErrorReporter.h"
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

const Uuid kHeaderId = *Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B");

// Without a custom name the volume goes by its folder, "Work", the last part of the path.
Volume work(std::optional<std::string> customName = std::nullopt) {
  return Volume(kHeaderId, VolumeSize{512, SizeUnit::MB}, "/home/u/Work", std::move(customName));
}

class VolumeDetailHeaderModelTest : public ::testing::Test {
 protected:
  // May be called again within a test: the editor and header are replaced, with the given volume
  // as both the committed one and the starting draft, while the alerts object stays the same.
  void show(const Volume& shown) {
    editor = std::make_shared<VolumeOptionsViewModel>(
        VolumeOptionsViewModel::Dependencies{.executor = &executor,
                                             .provisioning = std::make_shared<test::FakeRemoteProvisioning>(),
                                             .providers = {},
                                             .remoteNameInUse = {}},
        shown);
    header = std::make_unique<VolumeDetailHeaderModel>(editor, alerts);
  }

  // Starts a rename, types `text` and commits it.
  void rename(const std::string& text) {
    // A failed ASSERT leaves only this helper, not the calling test, which would go on with its
    // own checks.
    ASSERT_TRUE(header->beginEditing());
    header->setEditedName(text);
    header->commit();
  }

  async::ManualExecutor executor;
  // The callback yields a null telemetry object, so errors are held for the test to read without a
  // telemetry receiver.
  std::shared_ptr<ErrorReporter> alerts =
      std::make_shared<ErrorReporter>([] { return std::shared_ptr<TelemetryReporting>(); });
  std::shared_ptr<VolumeOptionsViewModel> editor;
  std::unique_ptr<VolumeDetailHeaderModel> header;
};

TEST(VolumeDetailHeaderCommitRule, Table) {
  struct Case {
    const char* typed;
    // nullopt means no custom name. The text is trimmed first and compared with the folder's name
    // afterwards, so "  Work\n" becomes "Work" and is dropped. The comparison is exact, so "work"
    // is kept.
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"Scratch", "Scratch"},
      {"  Scratch \n", "Scratch"},
      {"\n\tScratch pad\r\n", "Scratch pad"},
      {"\u00A0Scratch\u2003", "Scratch"},  // Unicode blanks too
      {"", std::nullopt},
      {"   \n ", std::nullopt},
      {"Work", std::nullopt},        // exactly the folder's name
      {"  Work\n", std::nullopt},    // the folder's name once trimmed
      {"work", "work"},              // other letter case is a name of its own
      {"WORK", "WORK"},
      {"Work 2", "Work 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VolumeDetailHeaderModel::customNameFor(c.typed, "Work"), c.stored) << '"' << c.typed << '"';
  }
}

TEST_F(VolumeDetailHeaderModelTest, ARenameStartsFromTheDraftAndWritesOnlyItsCustomName) {
  show(work("Old"));
  EXPECT_EQ(header->nameFieldText(), "Old");
  ASSERT_TRUE(header->beginEditing());
  EXPECT_FALSE(header->beginEditing()) << "a second start while renaming does nothing";
  EXPECT_EQ(header->editedName(), "Old");
  header->setEditedName(" New\n");
  EXPECT_EQ(header->nameFieldText(), " New\n") << "the field shows what is typed";
  EXPECT_EQ(editor->draft.get().customName, "Old") << "nothing reaches the draft before the commit";
  header->commit();
  EXPECT_FALSE(header->isEditing.get());
  EXPECT_EQ(editor->draft.get().customName, "New");
  EXPECT_EQ(editor->draft.get().size, editor->committedVolume.get().size);
  EXPECT_EQ(editor->committedVolume.get().customName, "Old") << "the screen applies, not the header";
  // Compares the draft's custom name with the committed one, here "New" against "Old", so it stays
  // true until the change is stored or undone.
  EXPECT_TRUE(header->isNameEdited());
  EXPECT_EQ(header->nameFieldText(), "New");
  header->commit();
  EXPECT_EQ(editor->draft.get().customName, "New") << "a commit without a rename does nothing";
}

TEST_F(VolumeDetailHeaderModelTest, ClearingTheNameShowsTheFolderAndMarksOnlyARealChange) {
  show(work("Old"));
  rename("   ");
  EXPECT_EQ(editor->draft.get().customName, std::nullopt);
  EXPECT_EQ(header->nameFieldText(), "Work");
  EXPECT_TRUE(header->isNameEdited()) << "the committed volume had a custom name";

  // Starts over with a volume that has no custom name. An empty text and "Work" both come out as
  // nullopt, equal to the committed state, so neither counts as an edit; "work" does.
  show(work());
  rename("");
  EXPECT_FALSE(header->isNameEdited()) << "no custom name before or after";
  rename("Work");
  EXPECT_FALSE(header->isNameEdited());
  rename("work");
  EXPECT_TRUE(header->isNameEdited());
  EXPECT_EQ(header->folderName(), "Work");
}

TEST_F(VolumeDetailHeaderModelTest, EscapeLeavesTheDraftAndTheNextRenameStartsFromIt) {
  show(work("Old"));
  // Stays at zero only if observing does not itself report the current draft and neither typing
  // nor cancelling writes to it.
  int draftChanges = 0;
  const auto watch = editor->draft.observe([&](const Volume&) { ++draftChanges; });
  ASSERT_TRUE(header->beginEditing());
  header->setEditedName("Abandoned");
  header->cancel();
  EXPECT_FALSE(header->isEditing.get());
  EXPECT_EQ(draftChanges, 0);
  EXPECT_EQ(header->nameFieldText(), "Old");
  header->commit();
  EXPECT_EQ(draftChanges, 0) << "a commit after the cancel finds no rename";
  ASSERT_TRUE(header->beginEditing());
  EXPECT_EQ(header->editedName(), "Old") << "not the abandoned text";
}

TEST_F(VolumeDetailHeaderModelTest, EditingEndsBeforeTheDraftIsTold) {
  show(work());
  std::vector<bool> editingWhenTold;
  // Reads the header from inside the notification. While editing, the name field shows the typed
  // text, so a listener that refreshes on a draft change would still see the raw input if editing
  // ended after the write. The single expected entry also means that one commit notifies once.
  const auto watch = editor->draft.observe([&](const Volume&) { editingWhenTold.push_back(header->isEditing.get()); });
  rename("Scratch");
  EXPECT_EQ(editingWhenTold, std::vector<bool>{false});
}

// The committed volume's folder, under its committed name: a draft's edits are not stored yet.
TEST_F(VolumeDetailHeaderModelTest, ThePathRowOpensTheCommittedFolderAndSaysWhenNothingOpensIt) {
  // The custom name, the folder and the later draft values all differ, so each expectation below
  // shows which source was used.
  show(Volume(kHeaderId, VolumeSize{1, SizeUnit::GB}, "/home/u/My Work", "Notes"));
  Volume moved = editor->draft.get();
  moved.setMountPath("/home/u/Elsewhere");
  moved.customName = "Renamed";
  editor->draft.set(moved);
  EXPECT_EQ(header->mountPath(), "/home/u/My Work");
  EXPECT_EQ(header->folderName(), "Elsewhere") << "the placeholder follows the draft";

  std::vector<std::string> asked;
  bool opens = true;
  // Takes the place of the desktop's opener. It captures `opens` by reference, so changing that
  // variable later makes the same opener fail.
  const LinkOpening::Opener opener = [&](const std::string& address) {
    asked.push_back(address);
    return opens;
  };
  EXPECT_TRUE(header->openFolder(opener));
  // The path is passed on as a file address, so its space has to be percent-encoded.
  EXPECT_EQ(asked, std::vector<std::string>{"file:///home/u/My%20Work"});
  EXPECT_EQ(alerts->currentGenericError(), nullptr);
  opens = false;
  EXPECT_FALSE(header->openFolder(opener));
  // An ASSERT, because the next check dereferences the pointer. The expected text has the
  // committed name "Notes", not the draft's "Renamed", and the success before it left no alert.
  ASSERT_NE(alerts->currentGenericError(), nullptr);
  EXPECT_EQ(alerts->currentGenericError()->errorDescription(),
            LinkOpening::folderFailureText("Notes", "/home/u/My Work"));
}

}  // namespace
}  // namespace tolvane::app
