// The remote storage block over the volume options editor state, with a provisioner the tests
// complete by hand.
#include "app/state/VolumeOptionsViewModel.h"
#include "app/support/FakeRemoteProvisioning.h"
#include "app/support/Grab.h"
#include "app/support/UiTestSupport.h"
#include "app/ui/HoverButton.h"
#include "app/ui/OptionCheckboxRow.h"
#include "app/ui/RemoteStorageBlock.h"
#include "app/ui/RemoteStorageForm.h"
#include "async/ManualExecutor.h"
#include "core/remote/RemoteStorageError.h"
#include "core/remote/RemoteVolumeConfigurations.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane::app {
namespace {

using Descriptor = RemoteStorageProviderDescriptor;
using BlockFieldKind = Descriptor::FieldKind;
using Values = std::map<std::string, std::string>;
using Mode = RemoteStorageBlock::Mode;

// The parse result is dereferenced unchecked, so the text has to stay a well-formed identifier.
const Uuid kVolume = *Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B");

// Builds a catalogue entry that has each kind of field the tests use: plain text, secret and a
// select with two choices. Every provider made here has the same field keys, which the test that
// switches providers relies on.
Descriptor provider(std::string id, std::string name) {
  Descriptor descriptor;
  descriptor.id = std::move(id);
  descriptor.displayName = std::move(name);
  descriptor.requiredFields = {{"bucket", BlockFieldKind::text, "Bucket", std::nullopt},
                               {"access_key_id", BlockFieldKind::secret, "Access key ID", std::nullopt},
                               {"secret_access_key", BlockFieldKind::secret, "Secret access key", std::nullopt},
                               {"region", BlockFieldKind::select, "Region",
                                std::map<std::string, std::string>{{"eu-west-1", "Europe (Ireland)"},
                                                                   {"us-east-1", "US East (N. Virginia)"}}}};
  descriptor.optionalFields = {{"path", BlockFieldKind::text, "Folder in the bucket (optional)", std::nullopt}};
  return descriptor;
}

// Builds the stored volume that the editor starts from. The switch and the remote are separate
// arguments because a volume can keep a remote while its switch is off.
Volume volume(bool useRemote, std::optional<RemoteVolumeConfiguration> remote = std::nullopt) {
  VolumeOptions options;
  options.useRemoteStorage = useRemote;
  options.remoteStorage = std::move(remote);
  return Volume(kVolume, VolumeSize{512, SizeUnit::MB}, "/home/u/Work", std::nullopt, options);
}

// Gives the text as a reader sees it. Plain labels are returned as they are, since parsing them as
// HTML would swallow typed tags.
QString plainText(const QLabel* label) {
  if (label->textFormat() == Qt::PlainText) return label->text();
  QTextDocument document;
  document.setHtml(label->text());
  return document.toPlainText();
}

// Builds the model and block on demand through show, because each test starts from another volume
// or catalogue. Validation goes from the block through the model to the fake, which the test
// completes by call index. The manual executor then has to run before the outcome is checked.
class RemoteStorageBlockTest : public ::testing::Test {
 protected:
  void show(const Volume& shown, std::vector<Descriptor> providers = {provider("aws-s3", "Amazon S3"),
                                                                      provider("wasabi", "Wasabi")}) {
    model = std::make_shared<VolumeOptionsViewModel>(
        VolumeOptionsViewModel::Dependencies{
            .executor = &executor, .provisioning = fake, .providers = std::move(providers), .remoteNameInUse = {}},
        shown);
    // The block is a plain pointer that becomes part of the window through the layout, so the
    // fixture does not delete it.
    block = new RemoteStorageBlock(model);
    window.layout->addWidget(block);
    // The stretch takes the spare height, so the block stays at the top at its natural size.
    window.layout->addStretch(1);
    ASSERT_TRUE(window.show());
  }

  // Types into the fields as a user would, so the values pass through the form's own signals.
  // Typing appends, so a field must be empty beforehand.
  void fillRequired() {
    QTest::keyClicks(block->form()->lineEditFor("bucket"), "vols");
    QTest::keyClicks(block->form()->lineEditFor("access_key_id"), "AKIAEXAMPLE");
    QTest::keyClicks(block->form()->lineEditFor("secret_access_key"), "wJalrXUtnFEMI");
    // Setting an index in code does not emit activated, which Qt reserves for a choice by the
    // user, so it is emitted by hand. In this menu index 1 means eu-west-1.
    Q_EMIT block->form()->menuFor("region")->activated(1);
  }

  void grab(const QString& state) {
    window.window->adjustSize();
    // Lets the new size and layout take effect before the pointer position and the picture depend
    // on them.
    QApplication::processEvents();
    // The pointer off every row, so no hover fill shows.
    QTest::mouseMove(window.handle(), QPoint(window.window->width() - 2, window.window->height() - 2));
    QApplication::processEvents();
    test::grabToScreenshot(*window.window, QStringLiteral("RemoteStorageBlock"), state);
  }

  // Before the window: the block's connections go first, then the model.
  async::ManualExecutor executor;
  // Shared with the model, so the test can inspect the calls and finish them from outside.
  std::shared_ptr<test::FakeRemoteProvisioning> fake = std::make_shared<test::FakeRemoteProvisioning>();
  std::shared_ptr<VolumeOptionsViewModel> model;
  test::TestWindow window{440};
  RemoteStorageBlock* block = nullptr;
};

// The mode depends on three things: a switch that is off hides everything, even a stored remote.
// With it on, a stored or a validated remote gives the summary, and neither gives the set-up.
TEST_F(RemoteStorageBlockTest, ModeTable) {
  const auto stored = RemoteVolumeConfigurations::make(kVolume, "aws-s3", {{"bucket", "vols"}}, {});
  struct Case {
    const char* name;
    Volume shown;
    bool pending;
    Mode mode;
  };
  const std::vector<Case> cases = {
      {"switch off", volume(false), false, Mode::hidden},
      {"switch off with a stored remote", volume(false, stored), false, Mode::hidden},
      {"on, nothing set up", volume(true), false, Mode::setUp},
      {"on, a stored remote", volume(true, stored), false, Mode::summary},
      {"on, validated not applied", volume(true), true, Mode::summary},
  };
  for (const auto& c : cases) {
    show(c.shown);
    // Puts the validated configuration straight into the model, so the row is tested without
    // running a validation.
    if (c.pending) model->pendingRemoteConfiguration.set(stored);
    EXPECT_EQ(block->mode(), c.mode) << c.name;
    EXPECT_EQ(block->switchRow()->isOn(), c.shown.options.useRemoteStorage) << c.name;
    // Removed before the next show, so the window never holds the blocks of two cases. The
    // fixture's pointer is replaced there.
    delete block;
  }
}

TEST_F(RemoteStorageBlockTest, TheSwitchWritesTheDraftAndMarksTheChange) {
  show(volume(false));
  // The click lands near the corner of the row, away from the switch, because the whole row
  // reacts.
  window.click(block->switchRow(), QPoint(4, 4));
  EXPECT_TRUE(model->draft.get().options.useRemoteStorage);
  // The stored volume has the switch off and the draft now has it on. That difference is what
  // marks the row.
  EXPECT_TRUE(block->switchRow()->isDirty());
  EXPECT_EQ(block->mode(), Mode::setUp);
  grab(QStringLiteral("set-up-empty"));
}

TEST_F(RemoteStorageBlockTest, ValidateNeedsTheRequiredValuesAndIsOffWhileRunning) {
  show(volume(true));
  EXPECT_EQ(block->validateButton()->text(), "Validate connection");
  EXPECT_FALSE(block->validateButton()->isEnabled());
  QTest::keyClicks(block->form()->lineEditFor("bucket"), "   ");
  EXPECT_FALSE(block->validateButton()->isEnabled()) << "blanks only";
  // The blanks have to go first, otherwise the typed name would be appended to them and the map
  // below would hold a value with leading spaces.
  block->form()->lineEditFor("bucket")->clear();
  fillRequired();
  // Secrets are kept apart from ordinary values. Of the four required fields, bucket and region
  // land here and the two keys go to remoteSecrets.
  EXPECT_EQ(model->remoteFieldValues.get(), (Values{{"bucket", "vols"}, {"region", "eu-west-1"}}));
  EXPECT_EQ(model->remoteSecrets.get(),
            (Values{{"access_key_id", "AKIAEXAMPLE"}, {"secret_access_key", "wJalrXUtnFEMI"}}));
  EXPECT_TRUE(block->validateButton()->isEnabled());
  QTest::keyClicks(block->form()->lineEditFor("path"), "/photos/");
  grab(QStringLiteral("set-up-filled"));

  block->validateButton()->click();
  // The call reaches the fake during the click, before the executor has run anything. It stays
  // open until the test completes it, which holds the block in its validating state.
  ASSERT_EQ(fake->configureCalls.size(), 1u);
  EXPECT_EQ(fake->configureCalls[0].descriptorId, "aws-s3");
  EXPECT_EQ(block->validateButton()->text(), QString::fromUtf8("Validating\u2026"));
  EXPECT_FALSE(block->validateButton()->isEnabled());
  EXPECT_FALSE(block->resetButton()->isEnabled());
  EXPECT_TRUE(block->form()->lineEditFor("bucket")->isEnabled()) << "the fields stay editable";
  grab(QStringLiteral("validating"));

  // Index 0 is the first recorded configure call. The error carries the remote name from that
  // call, so both speak of the same remote.
  fake->fail(0, RemoteStorageError::verificationFailed(fake->configureCalls[0].configuration.remoteName,
                                                       "Failed to lsd: SignatureDoesNotMatch: status code: 403"));
  // Runs the queued work, after which the model and block show the failure.
  executor.runUntilIdle();
  // isVisibleTo asks whether the label would show if the block did, so the result does not depend
  // on the state of the window.
  EXPECT_TRUE(block->errorLabel()->isVisibleTo(block));
  EXPECT_FALSE(plainText(block->errorLabel()).isEmpty());
  EXPECT_EQ(block->mode(), Mode::setUp);
  EXPECT_TRUE(block->validateButton()->isEnabled());
  // A failed validation keeps what was typed, so the user can correct one value and try again.
  EXPECT_EQ(block->form()->lineEditFor("bucket")->text(), "vols");
  grab(QStringLiteral("error"));
}

TEST_F(RemoteStorageBlockTest, ResetEmptiesBothMapsAndTheMessageButKeepsTheProvider) {
  show(volume(true));
  // This menu has no entry ahead of the providers: index 1 is the second one in the catalogue,
  // Wasabi.
  Q_EMIT block->providerMenu()->activated(1);
  EXPECT_EQ(model->selectedProviderId.get(), "wasabi");
  fillRequired();
  // Set directly on the model, which is enough for the block to show it since it follows the
  // model's values.
  model->remoteStorageErrorMessage.set("No connection.");
  EXPECT_TRUE(block->errorLabel()->isVisibleTo(block));
  block->resetButton()->click();
  EXPECT_TRUE(model->remoteFieldValues.get().empty());
  EXPECT_TRUE(model->remoteSecrets.get().empty());
  EXPECT_EQ(model->remoteStorageErrorMessage.get(), std::nullopt);
  EXPECT_FALSE(block->errorLabel()->isVisibleTo(block));
  EXPECT_EQ(model->selectedProviderId.get(), "wasabi");
  EXPECT_EQ(block->providerMenu()->currentText(), "Wasabi");
  // The fields must be emptied along with the maps. Text left on screen would no longer match what
  // the model holds.
  EXPECT_EQ(block->form()->lineEditFor("access_key_id")->text(), "");
  EXPECT_EQ(block->form()->lineEditFor("bucket")->text(), "");
}

TEST_F(RemoteStorageBlockTest, ChoosingAnotherProviderKeepsTheTypedValues) {
  show(volume(true));
  QLineEdit* bucket = block->form()->lineEditFor("bucket");
  QTest::keyClicks(bucket, "vols");
  Q_EMIT block->providerMenu()->activated(1);
  EXPECT_EQ(block->form()->descriptor()->id, "wasabi");
  // Compares the widget pointer, not just the text. Both providers have a bucket field, so the
  // form keeps the existing editor instead of building a new one.
  EXPECT_EQ(block->form()->lineEditFor("bucket"), bucket);
  EXPECT_EQ(bucket->text(), "vols");
}

TEST_F(RemoteStorageBlockTest, ASuccessShowsTheSummaryMarkedAsChangedAndDisconnectGoesBack) {
  show(volume(true));
  fillRequired();
  QTest::keyClicks(block->form()->lineEditFor("path"), "/photos/2024/");
  block->validateButton()->click();
  fake->succeed(0);
  executor.runUntilIdle();
  EXPECT_EQ(block->mode(), Mode::summary);
  // The asterisk and italics mean a difference from the stored volume, which has no remote yet.
  EXPECT_EQ(block->summaryHeading()->text(), "Configuration *");
  EXPECT_TRUE(block->summaryHeading()->font().italic());
  EXPECT_EQ(plainText(block->connectionLabel()), "Connected to Amazon S3:");
  // The address is made of the provider id, the bucket and the path. The outer slashes of the
  // typed path are dropped, so /photos/2024/ after vols becomes vols/photos/2024.
  EXPECT_EQ(block->addressLabel()->text(), "aws-s3://vols/photos/2024");
  grab(QStringLiteral("summary"));

  block->disconnectButton()->click();
  // The clean-up of the remote is checked below, so the queued work has to finish first.
  executor.runUntilIdle();
  EXPECT_EQ(block->mode(), Mode::setUp);
  // No mark here: with the new remote gone, the draft again matches a stored volume that never had
  // one.
  EXPECT_EQ(block->setUpHeading()->text(), "Configuration");
  // Exactly one remote is removed, and it is the one this validation created.
  EXPECT_THAT(fake->removed, ::testing::ElementsAre(fake->configureCalls[0].configuration.remoteName));
  EXPECT_EQ(block->form()->lineEditFor("bucket")->text(), "");
}

TEST_F(RemoteStorageBlockTest, AStoredRemoteShowsUnmarkedAndDisconnectMarksTheSetUp) {
  const auto stored = RemoteVolumeConfigurations::make(kVolume, "wasabi", {{"bucket", "b"}}, {});
  show(volume(true, stored));
  EXPECT_EQ(block->summaryHeading()->text(), "Configuration");
  EXPECT_FALSE(block->summaryHeading()->font().italic());
  block->disconnectButton()->click();
  EXPECT_EQ(block->mode(), Mode::setUp);
  // The reverse of a new connection: the stored volume has a remote and the draft no longer does,
  // so now the set-up carries the mark.
  EXPECT_EQ(block->setUpHeading()->text(), "Configuration *");
  EXPECT_TRUE(block->setUpHeading()->font().italic());
  // Discarding brings back the stored remote, so the block returns to the summary and the mark
  // goes.
  model->discardChanges();
  EXPECT_EQ(block->mode(), Mode::summary);
  EXPECT_EQ(block->summaryHeading()->text(), "Configuration");
}

// A stored volume can name a provider that the catalogue does not list. The block then falls back
// to the id for the name and hides the address line.
TEST_F(RemoteStorageBlockTest, AProviderMissingFromTheCatalogueIsNamedByItsIdWithoutAnAddress) {
  const auto stored = RemoteVolumeConfigurations::make(kVolume, "retired-provider", {{"bucket", "b"}}, {});
  show(volume(true, stored));
  EXPECT_EQ(plainText(block->connectionLabel()), "Connected to retired-provider:");
  EXPECT_FALSE(block->addressLabel()->isVisibleTo(block));
}

TEST_F(RemoteStorageBlockTest, NamesAndAddressesShowAsTyped) {
  const auto stored =
      RemoteVolumeConfigurations::make(kVolume, "odd", {{"bucket", "vols"}, {"path", "we`ird *x* _y_"}}, {});
  show(volume(true, stored), {provider("odd", "A<b>&_x")});
  // The name holds characters that markup would interpret. Reading them back unchanged shows that
  // they were escaped on the way into the label.
  EXPECT_EQ(plainText(block->connectionLabel()), "Connected to A<b>&_x:");
  EXPECT_EQ(block->addressLabel()->textFormat(), Qt::PlainText);
  // Backticks, asterisks and underscores must survive, so the path is not treated as Markdown.
  EXPECT_EQ(block->addressLabel()->text(), "odd://vols/we`ird *x* _y_");
  grab(QStringLiteral("summary-odd-names"));
}

TEST_F(RemoteStorageBlockTest, AnEmptyCatalogueShowsOnlyTheHeadingAndTheProviderChoice) {
  show(volume(true), {});
  EXPECT_EQ(block->mode(), Mode::setUp);
  EXPECT_EQ(block->providerMenu()->count(), 0);
  // The form object still exists with no provider chosen, so it can be queried, but it is hidden
  // together with both buttons.
  EXPECT_FALSE(block->form()->isVisibleTo(block));
  EXPECT_FALSE(block->validateButton()->isVisibleTo(block));
  EXPECT_FALSE(block->resetButton()->isVisibleTo(block));
}

TEST_F(RemoteStorageBlockTest, TheSetUpInADarkPalette) {
  // Set before show creates the block, so its widgets start out with the dark colours.
  window.window->setPalette(test::darkPalette());
  show(volume(true));
  fillRequired();
  // A message of two sentences, so the picture also shows how a longer error fits the block.
  model->remoteStorageErrorMessage.set("No connection. Check your network connection and that the endpoint is reachable.");
  grab(QStringLiteral("error-dark"));
  EXPECT_EQ(block->mode(), Mode::setUp);
}

}  // namespace
}  // namespace tolvane::app
