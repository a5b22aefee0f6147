// The remote storage form: its rows, what typing and picking store, and rows kept across providers.
#include "app/support/UiTestSupport.h"
#include "app/ui/RemoteStorageForm.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane::app {
namespace {

using Descriptor = RemoteStorageForm::Descriptor;
using FormFieldKind = Descriptor::FieldKind;
using Values = RemoteStorageForm::Values;

// The two optional captions differ on purpose: "Folder in the bucket (optional)" already carries
// the suffix and "Note" does not, so the caption checks show that the form adds it once, and just
// where it is absent.
Descriptor awsLike() {
  Descriptor descriptor;
  descriptor.id = "aws";
  descriptor.displayName = "AWS-like";
  descriptor.requiredFields = {{"bucket", FormFieldKind::text, "Bucket", std::nullopt},
                               {"access_key_id", FormFieldKind::secret, "Access key ID", std::nullopt},
                               {"region", FormFieldKind::select, "Region",
                                std::map<std::string, std::string>{{"us-east-1", "US East"}, {"eu-west-1", "Europe"}}}};
  descriptor.optionalFields = {{"path", FormFieldKind::text, "Folder in the bucket (optional)", std::nullopt},
                               {"note", FormFieldKind::text, "Note", std::nullopt}};
  return descriptor;
}

// Shares "bucket" with awsLike() in key and kind, but declares "region" as text instead of a
// select. Switching between the two therefore has a row to keep and a row to replace under an
// unchanged key.
Descriptor otherLike() {
  Descriptor descriptor;
  descriptor.id = "other";
  descriptor.requiredFields = {{"bucket", FormFieldKind::text, "Bucket", std::nullopt},
                               {"endpoint", FormFieldKind::text, "Endpoint", std::nullopt}};
  descriptor.optionalFields = {{"region", FormFieldKind::text, "Region", std::nullopt}};
  return descriptor;
}

class RemoteStorageFormTest : public ::testing::Test {
 protected:
  // The stored values include a key and a secret that belong to no field of awsLike(). Edits made
  // by the tests must leave both in the maps.
  void SetUp() override {
    window.layout->addWidget(form);
    form->setDescriptor(awsLike());
    form->setValues({{"foreign", "kept"}}, {{"other_secret", "s"}});
    ASSERT_TRUE(window.show());
  }

  test::TestWindow window{360};
  // There is no delete for it here: adding it to the window's layout gives it a Qt parent, which
  // destroys it.
  RemoteStorageForm* form = new RemoteStorageForm;
};

TEST_F(RemoteStorageFormTest, RequiredRowsFirstWithTheirCaptionsAndControls) {
  EXPECT_THAT(form->rowKeys(), ::testing::ElementsAre("bucket", "access_key_id", "region", "path", "note"));
  EXPECT_EQ(form->captionFor("bucket")->text(), "Bucket");
  EXPECT_EQ(form->captionFor("path")->text(), "Folder in the bucket (optional)");
  EXPECT_EQ(form->captionFor("note")->text(), "Note (optional)");
  EXPECT_EQ(form->lineEditFor("access_key_id")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form->lineEditFor("bucket")->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(form->lineEditFor("bucket")->placeholderText(), "Bucket");
  QComboBox* region = form->menuFor("region");
  ASSERT_NE(region, nullptr);
  QStringList entries;
  for (int i = 0; i < region->count(); ++i) entries << region->itemText(i);
  // The menu follows the key order of the std::map, not the order of the initializer, so eu-west-1
  // comes before us-east-1. The empty entry stands first, at index 0.
  EXPECT_EQ(entries, (QStringList{"", QString::fromUtf8("eu-west-1 \u2014 Europe"), QString::fromUtf8("us-east-1 \u2014 US East")}));
  EXPECT_EQ(form->captionFor("foreign"), nullptr) << "keys of no field are not shown";
}

TEST_F(RemoteStorageFormTest, ASecretIsStoredTrimmedWhileTheFieldKeepsWhatWasTyped) {
  QSignalSpy edited(form, &RemoteStorageForm::secretsEdited);
  QLineEdit* secret = form->lineEditFor("access_key_id");
  secret->setFocus();
  QTest::keyClicks(secret, " a b ");
  // The text has five characters, blanks included, and every keystroke counts as an edit, even a
  // blank that trimming drops again.
  EXPECT_EQ(edited.count(), 5);
  EXPECT_EQ(form->secrets(), (Values{{"access_key_id", "a b"}, {"other_secret", "s"}}));
  EXPECT_EQ(form->fieldValues(), (Values{{"foreign", "kept"}}));
  // The owner renders its maps back after every edit: the typed blanks stay in the field.
  form->setValues(form->fieldValues(), form->secrets());
  EXPECT_EQ(secret->text(), " a b ");
  EXPECT_TRUE(secret->hasFocus());
  // A value changed elsewhere (Reset) does reach the field, and rendering reports no edit.
  form->setValues({}, {});
  EXPECT_EQ(secret->text(), "");
  EXPECT_EQ(edited.count(), 5);
}

TEST_F(RemoteStorageFormTest, TextIsStoredAsTypedAndClearingKeepsTheKey) {
  QLineEdit* bucket = form->lineEditFor("bucket");
  QTest::keyClicks(bucket, "  my bucket ");
  EXPECT_EQ(form->fieldValues().at("bucket"), "  my bucket ");
  bucket->selectAll();
  QTest::keyClick(bucket, Qt::Key_Backspace);
  // Clearing leaves the key with an empty string instead of removing it, so the map still tells an
  // emptied field from one that was never edited.
  EXPECT_EQ(form->fieldValues(), (Values{{"bucket", ""}, {"foreign", "kept"}}));
}

TEST_F(RemoteStorageFormTest, PickingAnEntryStoresItsValueAndTheEmptyEntryTheEmptyValue) {
  QComboBox* region = form->menuFor("region");
  QSignalSpy edited(form, &RemoteStorageForm::fieldValuesEdited);
  // activated() is what a combo box emits when the user picks. Emitting it by hand plays that pick
  // without opening the popup; index 2 is us-east-1 after the empty entry and eu-west-1.
  Q_EMIT region->activated(2);
  EXPECT_EQ(form->fieldValues().at("region"), "us-east-1");
  Q_EMIT region->activated(0);
  EXPECT_EQ(form->fieldValues().at("region"), "");
  EXPECT_EQ(edited.count(), 2);
  // Rendering picks the entry of the value; an unknown value shows no entry.
  form->setValues({{"region", "eu-west-1"}}, {});
  EXPECT_EQ(region->currentIndex(), 1);
  form->setValues({{"region", "mars-1"}}, {});
  // -1 is Qt's index for no current item. It differs from 0, the empty entry, which would show the
  // unknown value as if nothing had been chosen.
  EXPECT_EQ(region->currentIndex(), -1);
}

TEST_F(RemoteStorageFormTest, RowsOfTheSameKeyAndKindOutliveAChangeOfProvider) {
  QLineEdit* bucket = form->lineEditFor("bucket");
  bucket->setFocus();
  QTest::keyClicks(bucket, "vols");
  form->setDescriptor(otherLike());
  EXPECT_THAT(form->rowKeys(), ::testing::ElementsAre("bucket", "endpoint", "region"));
  // The pointers are compared because the same widget must survive: a rebuilt line edit could show
  // the same text but would lose focus in the middle of typing.
  EXPECT_EQ(form->lineEditFor("bucket"), bucket);
  EXPECT_TRUE(bucket->hasFocus());
  EXPECT_EQ(bucket->text(), "vols");
  EXPECT_EQ(form->menuFor("region"), nullptr) << "a text field now: a new row";
  EXPECT_NE(form->lineEditFor("region"), nullptr);
  EXPECT_EQ(form->captionFor("access_key_id"), nullptr);
  // The secret stays in the map for a switch back.
  form->setValues(form->fieldValues(), {{"access_key_id", "k"}});
  // The secret was set while no row existed for it, so the row built by this switch has to take
  // its text from the stored map.
  form->setDescriptor(awsLike());
  EXPECT_EQ(form->lineEditFor("access_key_id")->text(), "k");
  EXPECT_NE(form->menuFor("region"), nullptr);
}

}  // namespace
}  // namespace tolvane::app
