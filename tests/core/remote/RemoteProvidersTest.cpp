// The provider catalogue: decoding the resource, finding it, and looking providers up.
#include "core/remote/RemoteProviders.h"
#include "core/remote/ResourceLocator.h"
#include "support/BuildPaths.h"

#include "support/RemoteTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <set>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;
using Descriptor = RemoteStorageProviderDescriptor;
using Field = Descriptor::Field;
using Kind = Descriptor::FieldKind;
using Values = std::map<std::string, std::string>;

// Builds one catalogue entry as JSON text by concatenation. The arguments go in unescaped, so they
// must already be valid inside JSON. `extra` follows the required fields after a comma, which lets
// a case replace optionalFields; an empty `extra` drops the comma too, so the object stays well
// formed. entry("a") has the id "a", the display name "Name a" and the rclone name "Pa".
std::string entry(const std::string& id, const std::string& extra = R"("optionalFields": [])",
                  const std::string& kind = "text") {
  return R"({"id": ")" + id + R"(", "displayName": "Name )" + id + R"(", "rcloneProviderName": "P)" + id +
         R"(", "fixedKeys": ["a=1"], "requiredFields": [{"key": "bucket", "kind": ")" + kind +
         R"(", "label": "Bucket"}])" + (extra.empty() ? "" : ", " + extra) + "}";
}

// Reduces a catalogue to its ids in catalogue order, so one comparison checks both which entries
// survived and how they are ordered.
std::vector<std::string> ids(const std::vector<Descriptor>& catalogue) {
  std::vector<std::string> result;
  for (const auto& descriptor : catalogue) result.push_back(descriptor.id);
  return result;
}

// A fault inside one entry costs that entry and leaves its neighbours: with a bad kind in "b", the
// ids "a" and "c" remain. A fault of the text as a whole, such as an object at the top level or an
// array that is cut off, gives an empty catalogue even though a good entry stands in it.
TEST(RemoteProvidersDecode, KeepsTheEntriesThatDecodeInOrder) {
  struct Case {
    std::string name;
    std::string json;
    // Has the name of the helper above but does not hide it in the loop, because the member is
    // reached through `c.`.
    std::vector<std::string> ids;
  };
  // `kind` comes after `extra` in entry(), so the rows with a bad kind spell out the default
  // optionalFields just to reach it.
  const std::vector<Case> cases = {
      {.name = "three good",
       .json = "[" + entry("a") + "," + entry("b") + "," + entry("c") + "]",
       .ids = {"a", "b", "c"}},
      {.name = "unknown kind in the middle",
       .json = "[" + entry("a") + "," + entry("b", R"("optionalFields": [])", "password") + "," + entry("c") + "]",
       .ids = {"a", "c"}},
      {.name = "kind in capitals", .json = "[" + entry("a", R"("optionalFields": [])", "Text") + "]", .ids = {}},
      {.name = "no optionalFields", .json = "[" + entry("a", "") + "," + entry("b") + "]", .ids = {"b"}},
      {.name = "optionalFields null", .json = "[" + entry("a", R"("optionalFields": null)") + "]", .ids = {}},
      {.name = "optionalFields not an array", .json = "[" + entry("a", R"("optionalFields": {})") + "]", .ids = {}},
      {.name = "a field without a label",
       .json = "[" + entry("a", R"("optionalFields": [{"key": "path", "kind": "text"}])") + "," + entry("b") + "]",
       .ids = {"b"}},
      {.name = "a field that is not an object",
       .json = "[" + entry("a", R"("optionalFields": ["path"])") + "]",
       .ids = {}},
      {.name = "fixedKeys with a number",
       .json = R"([{"id": "x", "displayName": "X", "rcloneProviderName": "X", "fixedKeys": [1],
          "requiredFields": [], "optionalFields": []}])",
       .ids = {}},
      {.name = "an entry that is not an object", .json = "[1, \"text\", null, " + entry("a") + "]", .ids = {"a"}},
      {.name = "other members are ignored",
       .json = "[" + entry("a", R"("optionalFields": [], "icon": 7)") + "]",
       .ids = {"a"}},
      {.name = "empty array", .json = "[]", .ids = {}},
      {.name = "top level object", .json = "{" + std::string(R"("a": )") + entry("a") + "}", .ids = {}},
      {.name = "not JSON", .json = "[" + entry("a") + ",", .ids = {}},
      {.name = "empty text", .json = "", .ids = {}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
  // tells which one it was.
  for (const auto& c : cases) {
    EXPECT_EQ(ids(RemoteProviders::decodeCatalogue(c.json)), c.ids) << c.name;
  }
}

// The members carry different values, so two that were swapped while decoding would show. The
// fixed keys arrive as b=2, a=1, b=2 and are expected once each in sorted order.
TEST(RemoteProvidersDecode, ReadsEveryMember) {
  // The raw string needs its own delimiter: the label "Region (optional)" contains a closing
  // parenthesis followed by a quote, which would end a plain raw string there.
  const auto catalogue = RemoteProviders::decodeCatalogue(R"json([{
    "id": "aws-s3", "displayName": "Amazon S3", "rcloneProviderName": "AWS",
    "fixedKeys": ["b=2", "a=1", "b=2"],
    "requiredFields": [{"key": "bucket", "kind": "text", "label": "Bucket"},
                       {"key": "secret_access_key", "kind": "secret", "label": "Secret"}],
    "optionalFields": [{"key": "region", "kind": "select", "label": "Region (optional)",
                        "allowedValues": {"eu-west-1": "Ireland"}}]}])json");
  // Stops the test here, since indexing an empty vector below would be undefined.
  ASSERT_EQ(catalogue.size(), 1u);
  // Initialised by position: id, display name, rclone provider name, fixed keys, required fields,
  // optional fields. A field whose JSON has no allowedValues is expected to hold nullopt, not an
  // empty map.
  const Descriptor expected{
      "aws-s3",
      "Amazon S3",
      "AWS",
      {"a=1", "b=2"},
      {Field{"bucket", Kind::text, "Bucket", std::nullopt}, Field{"secret_access_key", Kind::secret, "Secret", std::nullopt}},
      {Field{"region", Kind::select, "Region (optional)", Values{{"eu-west-1", "Ireland"}}}}};
  EXPECT_EQ(catalogue[0], expected);
  // The URL scheme is the id, unchanged.
  EXPECT_EQ(catalogue[0].urlScheme(), "aws-s3");
}

// An array is read as values that are their own labels, an object as values mapped to labels. One
// element of the wrong type discards the whole list: ["eu", 3] gives no values at all, not just
// "eu".
TEST(RemoteProvidersDecode, AllowedValuesShapes) {
  struct Case {
    std::string name;
    // Spliced in directly after the label, so each text brings its own leading comma and the empty
    // one leaves the member out.
    std::string member;
    // nullopt stands for a field without a list, while an empty map stands for a list that was
    // given and is empty. The "empty array" row depends on that difference.
    std::optional<Values> expected;
  };
  const std::vector<Case> cases = {
      {.name = "array", .member = R"(, "allowedValues": ["eu", "us"])", .expected = Values{{"eu", "eu"}, {"us", "us"}}},
      {.name = "array with a repeat", .member = R"(, "allowedValues": ["eu", "eu"])", .expected = Values{{"eu", "eu"}}},
      {.name = "object",
       .member = R"(, "allowedValues": {"eu": "Europe", "us": "United States"})",
       .expected = Values{{"eu", "Europe"}, {"us", "United States"}}},
      {.name = "empty array", .member = R"(, "allowedValues": [])", .expected = Values{}},
      {.name = "null", .member = R"(, "allowedValues": null)", .expected = std::nullopt},
      {.name = "number", .member = R"(, "allowedValues": 3)", .expected = std::nullopt},
      {.name = "array with a number", .member = R"(, "allowedValues": ["eu", 3])", .expected = std::nullopt},
      {.name = "object with a number", .member = R"(, "allowedValues": {"eu": 3})", .expected = std::nullopt},
      {.name = "absent", .member = "", .expected = std::nullopt},
  };
  for (const auto& c : cases) {
    // A wrongly shaped list of values costs the field its values, never the descriptor its place.
    const auto wrapped = RemoteProviders::decodeCatalogue(
        "[" + entry("a", R"("optionalFields": [{"key": "region", "kind": "select", "label": "Region")" + c.member + "}]") +
        "]");
    ASSERT_EQ(wrapped.size(), 1u) << c.name;
    // at() throws if the optional field was lost, so that case fails the test instead of reading
    // past the end.
    EXPECT_EQ(wrapped[0].optionalFields.at(0).allowedValues, c.expected) << c.name;
  }
}

// Goes round twice: once as a JSON value through fromJson, and once as text through
// decodeCatalogue, which is how the resource is read.
TEST(RemoteProvidersDecode, EncodingWritesTheSameMembersBack) {
  const Descriptor descriptor{"x", "X", "Other", {"force_path_style=true"},
                              {Field{"endpoint", Kind::text, "Endpoint", std::nullopt}},
                              {Field{"region", Kind::select, "Region", Values{{"eu", "eu"}}}}};
  const auto json = descriptor.toJson();
  // `json` is const, and the const operator[] of nlohmann::json requires the key to exist, so an
  // absent member has to be asked for with contains().
  EXPECT_FALSE(json["requiredFields"][0].contains("allowedValues"));
  // Values are written as an object even where each label equals its value, so the short array
  // form is accepted on reading but not produced here.
  EXPECT_TRUE(json["optionalFields"][0]["allowedValues"].is_object());
  EXPECT_EQ(Descriptor::fromJson(json), descriptor);
  // The descriptor is wrapped in an array because decodeCatalogue yields nothing for an object at
  // the top level.
  EXPECT_EQ(RemoteProviders::decodeCatalogue(nlohmann::json::array({json}).dump()),
            std::vector<Descriptor>{descriptor});
}

// Raw values match exactly, including case: "secret" is a kind and "Secret" is not.
TEST(RemoteProvidersDecode, FieldKindRawValues) {
  EXPECT_EQ(fieldKindFromRawValue("text"), Kind::text);
  EXPECT_EQ(fieldKindFromRawValue("secret"), Kind::secret);
  EXPECT_EQ(fieldKindFromRawValue("select"), Kind::select);
  EXPECT_EQ(fieldKindFromRawValue("password"), std::nullopt);
  EXPECT_EQ(fieldKindFromRawValue("Secret"), std::nullopt);
  EXPECT_EQ(fieldKindFromRawValue(""), std::nullopt);
  // Keeps the two directions in step. The kinds are listed by hand, so a new one has to be added
  // here to be covered.
  for (const auto kind : {Kind::text, Kind::secret, Kind::select}) EXPECT_EQ(fieldKindFromRawValue(rawValue(kind)), kind);
}

// A field counts as required only if it equals a required field in key, kind, label and allowed
// values; the same key is not enough. Each row below differs from `region` in exactly one of
// these, so a comparison that left one out would fail on its row.
TEST(RemoteProvidersDescriptor, IsRequiredComparesAllFourMembers) {
  const Field region{"region", Kind::select, "Region", Values{{"eu", "eu"}}};
  const Descriptor descriptor{"x", "X", "X", {}, {region}, {}};
  EXPECT_TRUE(descriptor.isRequired(region));
  struct Case {
    std::string name;
    Field field;
  };
  const std::vector<Case> differing = {
      {.name = "other allowed values", .field = Field{"region", Kind::select, "Region", Values{{"us", "us"}}}},
      {.name = "no allowed values", .field = Field{"region", Kind::select, "Region", std::nullopt}},
      {.name = "other kind", .field = Field{"region", Kind::text, "Region", Values{{"eu", "eu"}}}},
      {.name = "other label", .field = Field{"region", Kind::select, "Region (optional)", Values{{"eu", "eu"}}}},
      {.name = "other key", .field = Field{"Region", Kind::select, "Region", Values{{"eu", "eu"}}}},
  };
  for (const auto& c : differing) EXPECT_FALSE(descriptor.isRequired(c.field)) << c.name;
  // An absent list of values equals only an absent one.
  const Field bare{"bucket", Kind::text, "Bucket", std::nullopt};
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
  // the commas inside Descriptor{...} would otherwise split the macro's argument.
  EXPECT_TRUE((Descriptor{"x", "X", "X", {}, {bare}, {}}.isRequired(bare)));
  // An empty map is a list that is present, so it differs from the nullopt in `bare`.
  EXPECT_FALSE((Descriptor{"x", "X", "X", {}, {bare}, {}}.isRequired(Field{"bucket", Kind::text, "Bucket", Values{}})));
}

// Built for ambiguous lookups: two entries share the id "dup", two share the provider name
// "Other", and "umlaut" has a display name whose ß changes length when its case is folded. The
// order of the entries matters, because the first match is expected to win.
std::vector<Descriptor> lookupCatalogue() {
  return {
      Descriptor{"aws-s3", "Amazon S3", "AWS", {}, {}, {}},
      Descriptor{"r2", "Cloudflare R2", "Cloudflare", {}, {}, {}},
      Descriptor{"dup", "First", "First", {}, {}, {}},
      Descriptor{"dup", "Second", "Second", {}, {}, {}},
      Descriptor{"other", "Other S3-compatible", "Other", {}, {}, {}},
      Descriptor{"also-other", "Another", "Other", {}, {}, {}},
      Descriptor{"umlaut", "Straße Speicher", "Strasse", {}, {}, {}},
  };
}

// Surrounding whitespace is dropped, then ids are matched exactly, while display names and
// provider names match in any case. So "AWS" finds Amazon S3 through its provider name, but
// "AWS-S3" finds nothing, being an id in the wrong case. "OTHER" fits the provider name of two
// entries and gives the earlier one. "STRASSE SPEICHER" needs real case folding, since lowercasing
// alone does not turn ß into ss. "aws-s" shows that a prefix is no match.
TEST(RemoteProvidersLookup, ResolveTable) {
  struct Case {
    std::string typed;
    std::optional<std::string> displayName;
  };
  const std::vector<Case> cases = {
      {.typed = "aws-s3", .displayName = "Amazon S3"},
      {.typed = "  aws-s3 \n", .displayName = "Amazon S3"},
      {.typed = "aws", .displayName = "Amazon S3"},
      {.typed = "AWS", .displayName = "Amazon S3"},
      {.typed = "AWS-S3", .displayName = std::nullopt},
      {.typed = "amazon s3", .displayName = "Amazon S3"},
      {.typed = "\tCLOUDFLARE R2 ", .displayName = "Cloudflare R2"},
      {.typed = "cloudflare", .displayName = "Cloudflare R2"},
      {.typed = "r2", .displayName = "Cloudflare R2"},
      {.typed = "R2", .displayName = std::nullopt},
      {.typed = "dup", .displayName = "First"},
      {.typed = "second", .displayName = "Second"},
      {.typed = "other", .displayName = "Other S3-compatible"},
      {.typed = "OTHER", .displayName = "Other S3-compatible"},
      {.typed = "STRASSE SPEICHER", .displayName = "Straße Speicher"},
      {.typed = "", .displayName = std::nullopt},
      {.typed = "   ", .displayName = std::nullopt},
      {.typed = "aws-s", .displayName = std::nullopt},
  };
  const auto catalogue = lookupCatalogue();
  for (const auto& c : cases) {
    const auto found = RemoteProviders::resolve(catalogue, c.typed);
    // Turns a missing descriptor into nullopt before its name is read, so found and not found
    // share one comparison. The quotes in the message make blank input visible.
    EXPECT_EQ(found ? std::optional(found->displayName) : std::nullopt, c.displayName) << "'" << c.typed << "'";
  }
}

// Stricter than resolve: nothing is trimmed, case counts and provider names are not consulted. "
// aws-s3" and "AWS" both succeed in resolve and fail here.
TEST(RemoteProvidersLookup, DescriptorByIdIsExactAndTakesTheFirst) {
  const auto catalogue = lookupCatalogue();
  EXPECT_EQ(RemoteProviders::descriptor(catalogue, "dup")->displayName, "First");
  EXPECT_EQ(RemoteProviders::descriptor(catalogue, "aws-s3")->displayName, "Amazon S3");
  EXPECT_EQ(RemoteProviders::descriptor(catalogue, "AWS-S3"), std::nullopt);
  EXPECT_EQ(RemoteProviders::descriptor(catalogue, " aws-s3"), std::nullopt);
  EXPECT_EQ(RemoteProviders::descriptor(catalogue, "AWS"), std::nullopt);
  EXPECT_EQ(RemoteProviders::descriptor({}, "aws-s3"), std::nullopt);
}

// Directories are tried in the order given, and what ends the search is a file that can be read,
// whatever it contains.
TEST(RemoteProvidersLoad, TheFirstDirectoryWithAReadableFileWins) {
  TempDir dir;
  const auto first = dir / "first";
  const auto second = dir / "second";
  const auto missing = dir / "missing";
  writeFile(first / "RemoteProviders.json", "[" + entry("from-first") + "]");
  writeFile(second / "RemoteProviders.json", "[" + entry("from-second") + "]");
  EXPECT_EQ(ids(RemoteProviders::loadCatalogue({first, second})), std::vector<std::string>{"from-first"});
  EXPECT_EQ(ids(RemoteProviders::loadCatalogue({missing, second})), std::vector<std::string>{"from-second"});
  // Finding no file is not an error: the result is an empty catalogue, as it is for an empty list
  // of directories.
  EXPECT_TRUE(RemoteProviders::loadCatalogue({missing}).empty());
  EXPECT_TRUE(RemoteProviders::loadCatalogue({}).empty());

  // A folder in the file's place cannot be read: the next directory is tried.
  const auto folderInstead = dir / "folder";
  fs::create_directories(folderInstead / "RemoteProviders.json");
  EXPECT_EQ(ids(RemoteProviders::loadCatalogue({folderInstead, second})), std::vector<std::string>{"from-second"});

  // A readable file that is not a catalogue is used all the same: the catalogue is empty.
  const auto broken = dir / "broken";
  writeFile(broken / "RemoteProviders.json", "not json");
  // `second` holds a good catalogue, so the empty result shows that the search ended at the broken
  // file.
  EXPECT_TRUE(RemoteProviders::loadCatalogue({broken, second}).empty());
}

// For prefix/bin/tolvane the candidates are prefix/share/tolvane, then prefix/bin/resources, then
// the install directory passed in. None of the directories under the temporary one is created, so
// candidates are listed without checking that they exist.
TEST(ResourceLocatorTest, CandidatesBesideTheExecutableThenTheInstallPrefix) {
  TempDir dir;
  const auto executable = dir / "prefix" / "bin" / "tolvane";
  EXPECT_EQ(ResourceLocator::resourceDirectories(executable, "/usr/local/share/tolvane"),
            (std::vector<fs::path>{dir / "prefix" / "share" / "tolvane", dir / "prefix" / "bin" / "resources",
                                   "/usr/local/share/tolvane"}));
  // Without an executable path there is nothing to derive candidates from, and only the install
  // directory remains.
  EXPECT_EQ(ResourceLocator::resourceDirectories({}, "/usr/share/tolvane"),
            std::vector<fs::path>{"/usr/share/tolvane"});
}

// The search climbs from the executable's directory to the first CMakeCache.txt, here from
// build/src/cli to build, and takes the source directory from its CMAKE_HOME_DIRECTORY entry. A
// comment and another entry stand before it in the file, so it has to be found by name.
TEST(ResourceLocatorTest, ABuildTreeLeadsToItsSourceResources) {
  TempDir dir;
  writeFile(dir / "build" / "CMakeCache.txt",
            "# comment\nCMAKE_BUILD_TYPE:STRING=Debug\nCMAKE_HOME_DIRECTORY:INTERNAL=" + (dir / "source").string() +
                "\n");
  const auto executable = dir / "build" / "src" / "cli" / "tolvane";
  EXPECT_EQ(ResourceLocator::sourceDirectoryOfBuildTree(executable.parent_path()), dir / "source");
  // The empty install directory adds no candidate, and the source tree's resources come last,
  // after the two places beside the executable.
  EXPECT_EQ(ResourceLocator::resourceDirectories(executable, ""),
            (std::vector<fs::path>{dir / "build" / "src" / "share" / "tolvane",
                                   dir / "build" / "src" / "cli" / "resources", dir / "source" / "resources"}));
  // The nearest cache decides; one without the entry leads nowhere.
  writeFile(dir / "build" / "src" / "CMakeCache.txt", "CMAKE_BUILD_TYPE:STRING=Debug\n");
  // The new cache in build/src is met before the one in build. The search ends there and does not
  // climb on to the cache that has the entry.
  EXPECT_EQ(ResourceLocator::sourceDirectoryOfBuildTree(executable.parent_path()), std::nullopt);
  // Neither cache lies in this directory or above it, so nothing leads to a source tree.
  EXPECT_EQ(ResourceLocator::sourceDirectoryOfBuildTree(dir / "elsewhere"), std::nullopt);
}

// The programs of a build tree find the tree's own copy first, whether or not its sources are
// still where it was configured from.
TEST(ResourceLocatorTest, ABuildTreesProgramsFindItsOwnCopyFirst) {
  const fs::path tool = ::tolvane::test::toolProgram();
  const auto directories = ResourceLocator::resourceDirectories(tool, "");
  // front() on an empty vector is undefined, so the test has to stop here if there are no
  // candidates.
  ASSERT_FALSE(directories.empty());
  EXPECT_EQ(directories.front(), fs::path(::tolvane::test::binaryDir()) / "src" / "share" / "tolvane");
  for (const char* name : {"volume-icon.icns", "RemoteProviders.json"}) {
    // Looks at the disk, so the build must have put both files there before this test runs.
    EXPECT_TRUE(fs::is_regular_file(directories.front() / name)) << name;
  }
}

// Uses the overloads without arguments, which work on real paths and the real catalogue. The
// source tree's resources may stand anywhere in the list, hence Contains and no fixed position.
TEST(ResourceLocatorTest, ThisTestFindsTheShippedCatalogue) {
  const auto directories = ResourceLocator::resourceDirectories();
  EXPECT_THAT(directories, ::testing::Contains(fs::path(::tolvane::test::sourceDir()) / "resources"));
  EXPECT_FALSE(RemoteProviders::all().empty());
  // Compares addresses: both calls must return the same object, not equal copies.
  EXPECT_EQ(&RemoteProviders::all(), &RemoteProviders::all());
  EXPECT_EQ(RemoteProviders::resolve(" Other S3-compatible ")->id, "s3-compatible");
}

// The catalogue we ship: every entry decodes, and each is usable by the form, the tool and the
// provisioner.
TEST(ShippedCatalogue, EveryEntryDecodesAndIsUsable) {
  const auto text = test::readFile(fs::path(::tolvane::test::sourceDir()) / "resources" / "RemoteProviders.json");
  const auto raw = nlohmann::json::parse(text);
  const auto catalogue = RemoteProviders::decodeCatalogue(text);
  // Decoding drops a bad entry without an error, so a mistake in the shipped file shows only as a
  // count smaller than that of the raw array.
  ASSERT_EQ(catalogue.size(), raw.size());
  // Keeps the loop below from passing on an empty or nearly empty file.
  ASSERT_GE(catalogue.size(), 5u);

  std::set<std::string> seenIds;
  std::set<std::string> seenNames;
  // A fixed key is a lower-case name, one equals sign and a value without whitespace.
  // "force_path_style=true" fits; "a=b=c" does not, because regex_match must cover the whole text
  // and the value may not contain another equals sign.
  const std::regex option(R"([a-z0-9_]+=[^=\s]+)");
  for (const auto& descriptor : catalogue) {
    SCOPED_TRACE(descriptor.id);
    EXPECT_TRUE(seenIds.insert(descriptor.id).second) << "ids are unique";
    EXPECT_TRUE(seenNames.insert(descriptor.displayName).second) << "display names are unique";
    // Typing an entry's display name must lead to that entry. This fails if an earlier match for
    // the same text belongs to another one.
    EXPECT_EQ(RemoteProviders::resolve(catalogue, descriptor.displayName)->id, descriptor.id);
    for (const auto& key : descriptor.fixedKeys) EXPECT_TRUE(std::regex_match(key, option)) << key;

    // Shared by the required and the optional fields, so a key that appears in both lists fails in
    // the second loop.
    std::map<std::string, Kind> kinds;
    for (const auto& field : descriptor.requiredFields) {
      EXPECT_TRUE(kinds.emplace(field.key, field.kind).second) << field.key;
      EXPECT_EQ(field.label.find("(optional)"), std::string::npos) << field.key;
    }
    for (const auto& field : descriptor.optionalFields) {
      EXPECT_TRUE(kinds.emplace(field.key, field.kind).second) << field.key;
    }
    for (const auto& field : descriptor.requiredFields) {
      if (field.kind == Kind::select) {
        // A required select without values would leave nothing to choose from.
        EXPECT_TRUE(field.allowedValues && !field.allowedValues->empty()) << field.key;
      }
    }
    EXPECT_EQ(kinds["bucket"], Kind::text);
    EXPECT_TRUE(descriptor.isRequired(descriptor.requiredFields.front()));
    // Counted before the next line, whose operator[] would insert the key if it were missing.
    EXPECT_EQ(kinds.count("access_key_id"), 1u);
    EXPECT_EQ(kinds["access_key_id"], Kind::secret);
    EXPECT_EQ(kinds["secret_access_key"], Kind::secret);
  }

  const auto generic = RemoteProviders::resolve(catalogue, "Other S3-compatible");
  // The optional is dereferenced from here on, so a failed lookup has to end the test.
  ASSERT_TRUE(generic);
  EXPECT_EQ(generic->rcloneProviderName, "Other");
  const auto endpoint = std::find_if(generic->requiredFields.begin(), generic->requiredFields.end(),
                                     [](const Field& field) { return field.key == "endpoint"; });
  // Guards the dereference below and at the same time requires the endpoint to be a required field
  // of this entry.
  ASSERT_NE(endpoint, generic->requiredFields.end());
  EXPECT_EQ(endpoint->kind, Kind::text);
}

}  // namespace
}  // namespace tolvane
