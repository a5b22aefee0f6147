// Remote names derived from the volume and every value, the display URL, and the MD5 underneath.
#include "core/remote/RemoteVolumeConfigurations.h"
#include "util/Md5.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <regex>

namespace tolvane {
namespace {

using Values = std::map<std::string, std::string>;

// Given in upper-case hex, while the names expected below start with "6f1c2b9e": the name takes
// the identifier's first eight digits in lower case.
const Uuid kVolume = *Uuid::parse("6F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B");

TEST(Md5Hex, KnownDigests) {
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  // The explicit length keeps the NUL byte in the input. Built from the literal alone, the string
  // would end at "a" and the digest would cover one byte instead of three.
  EXPECT_EQ(md5Hex(std::string("a\0b", 3)), "70350f6027bce3713f6b76473084309b");
}

// Pins whole names as literals: eight digits of the volume's identifier, a dash, then the MD5 of
// the descriptor id and the values joined with "|". A change to the separator, the order or the
// letter case fails here, and would also give existing settings a different remote name.
TEST(RemoteName, DigestOfTheIdAndTheValuesInKeyOrder) {
  const Values fields{{"bucket", "vols"}, {"region", "eu-west-1"}};
  // These keys sort on either side of the field keys (access_key_id, bucket, region,
  // secret_access_key), so the digest matches only when both maps are merged before ordering.
  // Fields followed by secrets would give vols|eu-west-1|AKIA|SECRET instead.
  const Values secrets{{"access_key_id", "AKIA"}, {"secret_access_key", "SECRET"}};
  // md5("aws-s3|AKIA|vols|eu-west-1|SECRET"): keys order the values, only the values count.
  EXPECT_EQ(RemoteVolumeConfigurations::remoteName(kVolume, "aws-s3", fields, secrets),
            "6f1c2b9e-8ed56f565d4ad636e29e9481efc97f80");
  // md5("other|") for a volume whose identifier starts with digits only.
  EXPECT_EQ(RemoteVolumeConfigurations::remoteName(*Uuid::parse("01234567-89ab-cdef-0123-456789abcdef"), "other",
                                                   {{"x", ""}}, {}),
            "01234567-719318fc543edb756cadb7d5c58a112e");
}

TEST(RemoteName, WhatChangesTheName) {
  const Values fields{{"bucket", "vols"}, {"region", "eu-west-1"}};
  const Values secrets{{"access_key_id", "AKIA"}, {"secret_access_key", "SECRET"}};
  const auto base = RemoteVolumeConfigurations::remoteName(kVolume, "aws-s3", fields, secrets);
  EXPECT_TRUE(std::regex_match(base, std::regex("[0-9a-f]{8}-[0-9a-f]{32}")));
  // Eight digits, the dash and 32 digest digits: 8 + 1 + 32 = 41.
  EXPECT_EQ(base.size(), 41u);

  struct Case {
    std::string name;
    Uuid volume;
    std::string descriptorId;
    Values fields;
    Values secrets;
    bool same;
  };
  // Swapped values change the name because each value's place follows its key: the digest input
  // becomes aws-s3|AKIA|eu-west-1|vols|SECRET. An empty path sorts between bucket and region and
  // gives vols||eu-west-1. Another volume changes only the part before the dash, as the identifier
  // is not in the digest input.
  const std::vector<Case> cases = {
      {.name = "the same again",
       .volume = kVolume,
       .descriptorId = "aws-s3",
       .fields = fields,
       .secrets = secrets,
       .same = true},
      {.name = "secrets given as fields",
       .volume = kVolume,
       .descriptorId = "aws-s3",
       .fields =
           {{"bucket", "vols"}, {"region", "eu-west-1"}, {"access_key_id", "AKIA"}, {"secret_access_key", "SECRET"}},
       .secrets = {},
       .same = true},
      {.name = "an empty optional value added",
       .volume = kVolume,
       .descriptorId = "aws-s3",
       .fields = {{"bucket", "vols"}, {"path", ""}, {"region", "eu-west-1"}},
       .secrets = secrets,
       .same = false},
      {.name = "two values swapped",
       .volume = kVolume,
       .descriptorId = "aws-s3",
       .fields = {{"bucket", "eu-west-1"}, {"region", "vols"}},
       .secrets = secrets,
       .same = false},
      {.name = "another secret",
       .volume = kVolume,
       .descriptorId = "aws-s3",
       .fields = fields,
       .secrets = {{"access_key_id", "AKIA"}, {"secret_access_key", "OTHER"}},
       .same = false},
      {.name = "another provider",
       .volume = kVolume,
       .descriptorId = "wasabi",
       .fields = fields,
       .secrets = secrets,
       .same = false},
      {.name = "another volume",
       .volume = *Uuid::parse("7F1C2B9E-3A4D-4E5F-8A7B-1C2D3E4F5A6B"),
       .descriptorId = "aws-s3",
       .fields = fields,
       .secrets = secrets,
       .same = false},
  };
  for (const auto& c : cases) {
    const auto name = RemoteVolumeConfigurations::remoteName(c.volume, c.descriptorId, c.fields, c.secrets);
    // Comparing the two booleans checks both directions: a name that should have changed fails
    // just like one that should not have.
    EXPECT_EQ(name == base, c.same) << c.name;
  }
  // An added empty value is one more "|" element.
  EXPECT_EQ(RemoteVolumeConfigurations::remoteName(kVolume, "aws-s3",
                                                   {{"bucket", "vols"}, {"path", ""}, {"region", "eu-west-1"}}, secrets),
            "6f1c2b9e-72168af1a4f0b503b604cfd026c59937");
}

TEST(RemoteVolumeConfigurationMake, KeepsTheFieldValuesAndDropsTheSecrets) {
  const auto configuration = RemoteVolumeConfigurations::make(
      kVolume, "aws-s3", {{"bucket", "vols"}, {"region", "eu-west-1"}},
      {{"access_key_id", "AKIA"}, {"secret_access_key", "SECRET"}});
  EXPECT_EQ(configuration.descriptorId, "aws-s3");
  // The same name as the direct remoteName call gives for these inputs, so the secrets went into
  // the digest even though the configuration does not keep them.
  EXPECT_EQ(configuration.remoteName, "6f1c2b9e-8ed56f565d4ad636e29e9481efc97f80");
  EXPECT_EQ(configuration.fieldValues, (Values{{"bucket", "vols"}, {"region", "eu-west-1"}}));
  // Searches the whole serialized text, so the secret would be found under whatever key it was
  // written.
  EXPECT_EQ(configuration.toJson().dump().find("SECRET"), std::string::npos);
}

// Only slashes at the ends go; inner slashes and blanks stay. "/ spaced /" becomes " spaced ", and
// " a b /c " is unchanged because it starts and ends with a blank.
TEST(RemoteVolumeConfigurationMake, TrimsTheSlashesAtEitherEndOfThePathBeforeNaming) {
  struct Case {
    std::optional<std::string> typed;
    // No value means the path key must stay absent, while "///" must leave the key with an empty
    // value. The two differ in the name, since an empty value still adds an element to the digest
    // input.
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"/photos/2024/", "photos/2024"}, {"/photos", "photos"},   {"photos//", "photos"},
      {"///", ""},                      {"", ""},                 {" a b /c ", " a b /c "},
      {"/ spaced /", " spaced "},       {std::nullopt, std::nullopt},
  };
  const Values secrets{{"access_key_id", "AKIA"}};
  for (const auto& c : cases) {
    Values fields{{"bucket", "vols"}};
    if (c.typed) fields["path"] = *c.typed;
    const auto configuration = RemoteVolumeConfigurations::make(kVolume, "aws-s3", fields, secrets);
    Values expected{{"bucket", "vols"}};
    if (c.stored) expected["path"] = *c.stored;
    // Compares the whole map, so a path key added where none was typed fails too.
    EXPECT_EQ(configuration.fieldValues, expected) << c.typed.value_or("(no path)");
    // The tool and the app derive the same name whichever form was typed.
    EXPECT_EQ(configuration.remoteName, RemoteVolumeConfigurations::remoteName(kVolume, "aws-s3", expected, secrets))
        << c.typed.value_or("(no path)");
  }
}

TEST(RemoteVolumeConfigurationURL, DisplayURLTable) {
  struct Case {
    Values fields;
    std::string url;
  };
  const std::vector<Case> cases = {
      {.fields = {{"bucket", "vols"}}, .url = "s3://vols"},
      {.fields = {{"bucket", "vols"}, {"path", ""}}, .url = "s3://vols"},
      {.fields = {{"bucket", "vols"}, {"path", "photos"}}, .url = "s3://vols/photos"},
      {.fields = {{"bucket", "vols"}, {"path", "/photos"}}, .url = "s3://vols/photos"},
      {.fields = {{"bucket", "vols"}, {"path", "//photos"}}, .url = "s3://vols//photos"},
      {.fields = {{"bucket", "vols"}, {"path", "/"}}, .url = "s3://vols"},
      {.fields = {{"bucket", "vols"}, {"path", "a/b/"}}, .url = "s3://vols/a/b/"},
      {.fields = {}, .url = "s3://"},
      {.fields = {{"path", "photos"}}, .url = "s3:///photos"},
  };
  for (const auto& c : cases) {
    // Built directly because make would trim the path first, and rows such as "//photos" and
    // "a/b/" would never reach providerURL with their slashes.
    RemoteVolumeConfiguration configuration{"d", "n", c.fields};
    EXPECT_EQ(RemoteVolumeConfigurations::providerURL(configuration, "s3"), c.url) << c.url;
  }
}

}  // namespace
}  // namespace tolvane
