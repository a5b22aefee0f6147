// What the remote storage form decides as data: the rows, captions, select entries, stored secrets
// and whether the required values are there.
#include "app/state/RemoteFormValues.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane::app {
namespace {

using Descriptor = RemoteStorageProviderDescriptor;
using FormFieldKind = Descriptor::FieldKind;
using FormValues = std::map<std::string, std::string>;
using RemoteFormValues::SelectEntry;

// Builds a descriptor from just the two field lists, which it takes by value and moves in; the id
// is a filler, and everything else keeps its default.
Descriptor withFields(std::vector<Descriptor::Field> required, std::vector<Descriptor::Field> optional) {
  Descriptor descriptor;
  descriptor.id = "p";
  descriptor.requiredFields = std::move(required);
  descriptor.optionalFields = std::move(optional);
  return descriptor;
}

// The kind of each field matters as much as its id: a secret is looked up in the secrets map, text
// and select values in the fields map. The last member holds the allowed values, which kRegion
// alone has, so "eu" below is one of its real entries.
const Descriptor::Field kBucket{"bucket", FormFieldKind::text, "Bucket", std::nullopt};
const Descriptor::Field kKey{"access_key_id", FormFieldKind::secret, "Access key ID", std::nullopt};
const Descriptor::Field kRegion{"region", FormFieldKind::select, "Region", std::map<std::string, std::string>{{"eu", "Europe"}}};
const Descriptor::Field kPath{"path", FormFieldKind::text, "Folder", std::nullopt};

TEST(RemoteFormValuesTest, RequiredValuesTable) {
  const auto full = withFields({kBucket, kKey, kRegion}, {kPath});
  // The complete input that the table starts from. Neither map has a "path", so the optional field
  // is empty throughout. The incomplete cases drop, blank or misplace one required value, so a
  // wrong result points to one rule.
  const FormValues goodFields{{"bucket", "b"}, {"region", "eu"}};
  const FormValues goodSecrets{{"access_key_id", "k"}};
  struct Case {
    const char* name;
    Descriptor descriptor;
    FormValues fields;
    FormValues secrets;
    bool complete;
  };
  const std::vector<Case> cases = {
      {"all there", full, goodFields, goodSecrets, true},
      {"optional left empty", full, goodFields, goodSecrets, true},
      {"text absent", full, {{"region", "eu"}}, goodSecrets, false},
      {"text empty", full, {{"bucket", ""}, {"region", "eu"}}, goodSecrets, false},
      {"text of blanks only", full, {{"bucket", "  \t\n"}, {"region", "eu"}}, goodSecrets, false},
      {"text of a no-break space only", full, {{"bucket", "\u00a0"}, {"region", "eu"}}, goodSecrets, false},
      {"secret looked up among the secrets", full, goodFields, {}, false},
      {"secret given as a field value does not count", full,
       {{"bucket", "b"}, {"region", "eu"}, {"access_key_id", "k"}}, {}, false},
      {"secret of blanks only", full, goodFields, {{"access_key_id", " "}}, false},
      {"select left on the empty entry", full, {{"bucket", "b"}, {"region", ""}}, goodSecrets, false},
      {"no required field", withFields({}, {kPath}), {}, {}, true},
      {"no field at all", withFields({}, {}), {}, {}, true},
  };
  // The loop goes on after a mismatch, so the case name is streamed into the message to tell the
  // rows apart.
  for (const auto& c : cases) {
    EXPECT_EQ(RemoteFormValues::hasRequiredValues(c.descriptor, c.fields, c.secrets), c.complete) << c.name;
  }
}

TEST(RemoteFormValuesTest, RequiredRowsComeFirstAndOnlyOptionalOnesSaySo) {
  // The label of "note" already ends in "(optional)", and its caption must not get the suffix
  // twice. "Folder" has no such ending and gains one.
  const auto descriptor = withFields({kBucket, kKey}, {kPath, {"note", FormFieldKind::text, "Note (optional)", std::nullopt}});
  const auto fields = RemoteFormValues::orderedFields(descriptor);
  std::vector<std::string> captions;
  for (const auto& field : fields) captions.push_back(RemoteFormValues::caption(descriptor, field));
  EXPECT_THAT(captions, ::testing::ElementsAre("Bucket", "Access key ID", "Folder (optional)", "Note (optional)"));
}

TEST(RemoteFormValuesTest, SelectEntriesAreTheEmptyOneThenTheValuesInScalarOrder) {
  // The order of this initializer has no effect: std::map compares string keys as unsigned bytes,
  // and for UTF-8 that gives scalar order, with é starting at C3, the wide tilde at EF and the
  // emoji at F0. The entry "a" has a label equal to its value, so it is shown once instead of as
  // "a — a".
  Descriptor::Field field{"endpoint", FormFieldKind::select, "Endpoint",
                          std::map<std::string, std::string>{{"b", "Bee"},
                                                             {"a", "a"},
                                                             {"\u00e9", "e acute"},
                                                             {"\U0001F600", "emoji"},
                                                             {"\uFF5E", "wide tilde"},
                                                             {"Z", "Zed"}}};
  // By scalar value: Z (5A) < a < b < é (E9) < ～ (FF5E) < 😀 (1F600); UTF-16 units would put the
  // emoji (D83D…) before the wide tilde.
  EXPECT_THAT(RemoteFormValues::selectEntries(field),
              ::testing::ElementsAre(SelectEntry{"", ""}, SelectEntry{"Z", "Z \u2014 Zed"}, SelectEntry{"a", "a"},
                                     SelectEntry{"b", "b \u2014 Bee"}, SelectEntry{"\u00e9", "\u00e9 \u2014 e acute"},
                                     SelectEntry{"\uFF5E", "\uFF5E \u2014 wide tilde"},
                                     SelectEntry{"\U0001F600", "\U0001F600 \u2014 emoji"}));
  // A missing map and an empty one give the same result: the blank entry is still there. Choosing
  // it yields "", which the table above counts as a missing value.
  field.allowedValues = std::nullopt;
  EXPECT_THAT(RemoteFormValues::selectEntries(field), ::testing::ElementsAre(SelectEntry{"", ""}));
  field.allowedValues = std::map<std::string, std::string>{};
  EXPECT_THAT(RemoteFormValues::selectEntries(field), ::testing::ElementsAre(SelectEntry{"", ""}));
}

// The blank inside "a b" stays. U+00A0 and U+2028 take two and three bytes in UTF-8, so trimming
// has to recognise whole characters; a test of single ASCII bytes would leave them. A secret of
// blanks alone becomes empty, in line with the table, where it does not count as given.
TEST(RemoteFormValuesTest, AStoredSecretLosesOnlyTheBlanksAtEitherEnd) {
  EXPECT_EQ(RemoteFormValues::storedSecret(" a b "), "a b");
  EXPECT_EQ(RemoteFormValues::storedSecret("\n\tkey\r\n"), "key");
  EXPECT_EQ(RemoteFormValues::storedSecret("\u00a0key\u2028"), "key");
  EXPECT_EQ(RemoteFormValues::storedSecret("   "), "");
}

}  // namespace
}  // namespace tolvane::app
