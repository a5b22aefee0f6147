/*
 * Pins down the Volume value: size arithmetic, mount path clean-up, the JSON form in both
 * directions, names and links, ignored system files and equality. volumeAt builds volumes in code,
 * and minimalJson gives a small stored object that decodes as it stands and that the table tests
 * edit one key at a time. Decoding is strict about missing keys and wrong types, which raise
 * JsonShapeError, but a date text it cannot read counts as no date. What toJson writes must decode
 * to an equal volume.
 */
#include "core/model/Volume.h"
#include "util/StrictJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace tolvane {
namespace {

using nlohmann::json;

// Written in upper case here and in lower case in minimalJson; the two must compare equal, so the
// case of a stored id carries no meaning.
const Uuid kId = *Uuid::parse("0F8E4C1A-7B2D-4E5F-9A3B-1C2D3E4F5A6B");

// The id is fixed, so two volumes made here differ only in what a test gives them.
Volume volumeAt(std::string_view path, std::optional<std::string> customName = std::nullopt) {
  return Volume(kId, VolumeSize{512, SizeUnit::MB}, path, std::move(customName));
}

// The four keys here are all required. "options" may be an empty object but may not be left out.
json minimalJson() {
  return json::parse(R"({"id": "0f8e4c1a-7b2d-4e5f-9a3b-1c2d3e4f5a6b", "size": {"value": 2, "unit": "GB"},
                         "mountPath": "/home/ana/Work", "options": {}})");
}

TEST(VolumeSize, MegabytesTextAndEquality) {
  const VolumeSize twoGB{2, SizeUnit::GB};
  EXPECT_EQ(twoGB.megabytes(), 2048);
  EXPECT_EQ(twoGB.displayText(), "2 GB");
  // Equality compares value and unit, not the amount, so 2 GB and 2048 MB differ although both are
  // 2048 megabytes. The extra parentheses keep the macro from splitting the braced list at its
  // comma.
  EXPECT_NE(twoGB, (VolumeSize{2048, SizeUnit::MB}));
  EXPECT_EQ((VolumeSize{512, SizeUnit::MB}).megabytes(), 512);
  EXPECT_EQ((VolumeSize{512, SizeUnit::MB}).displayText(), "512 MB");
  // The smallest GB count that overflows: the quotient plus one is 2^53, and 2^53 times 1024 is
  // 2^63, one more than a signed 64-bit integer holds.
  EXPECT_THROW((void)(VolumeSize{std::numeric_limits<std::int64_t>::max() / 1024 + 1, SizeUnit::GB}).megabytes(),
               std::out_of_range);
}

TEST(SizeUnit, RawValuesAreExact) {
  EXPECT_EQ(sizeUnitFromRawValue("MB"), SizeUnit::MB);
  EXPECT_EQ(sizeUnitFromRawValue("GB"), SizeUnit::GB);
  // Near misses are refused outright, with no case folding and no trimming, as " GB" shows.
  for (auto text : {"mb", "gb", "Gb", "TB", "", " GB"}) EXPECT_EQ(sizeUnitFromRawValue(text), std::nullopt) << text;
  EXPECT_EQ(kAllSizeUnits[0], SizeUnit::MB);
}

TEST(Volume, MountPathIsNormalisedOnEveryWayIn) {
  // The constructor, the setter and fromJson each have to strip trailing slashes, since later
  // comparisons of paths work on the stored text.
  auto volume = volumeAt("/tmp/a/");
  EXPECT_EQ(volume.mountPath(), "/tmp/a");
  volume.setMountPath("/tmp/b///");
  EXPECT_EQ(volume.mountPath(), "/tmp/b");
  // The root is the exception: stripping its only slash would leave an empty path.
  volume.setMountPath("/");
  EXPECT_EQ(volume.mountPath(), "/");

  auto stored = minimalJson();
  stored["mountPath"] = "/Volumes/Work///";
  EXPECT_EQ(Volume::fromJson(stored).mountPath(), "/Volumes/Work");
  stored["mountPath"] = "/";
  EXPECT_EQ(Volume::fromJson(stored).mountPath(), "/");
}

TEST(Volume, DecodesTheJsonForm) {
  struct Case {
    const char* name;
    // Plain function pointers are enough because the lambdas in the table capture nothing; a row
    // that captured a variable would not compile.
    void (*edit)(json&);
    void (*check)(const Volume&);
  };
  const Case cases[] = {
      {.name = "minimal",
       .edit = [](json&) {},
       .check =
           [](const Volume& v) {
             EXPECT_EQ(v.id(), kId);
             EXPECT_EQ(v.size, (VolumeSize{2, SizeUnit::GB}));
             EXPECT_FALSE(v.customName);
             EXPECT_FALSE(v.mountPathBookmark);
             EXPECT_FALSE(v.unmountedAt);
             EXPECT_FALSE(v.mountedAt);
             // An empty options object gives the same values as a default-constructed one.
             EXPECT_EQ(v.options, VolumeOptions{});
           }},
      {.name = "date with milliseconds",
       .edit = [](json& j) { j["unmountedAt"] = "2025-03-14T09:26:53.589Z"; },
       .check =
           [](const Volume& v) {
             ASSERT_TRUE(v.unmountedAt);
             // The count is in milliseconds since 1970 in UTC, so the .589 of the text must show
             // up as the last three digits.
             EXPECT_EQ(v.unmountedAt->time_since_epoch().count(), 1741944413589);
           }},
      {.name = "date without fraction is no date",
       .edit = [](json& j) { j["unmountedAt"] = "2025-03-14T09:26:53Z"; },
       .check = [](const Volume& v) { EXPECT_FALSE(v.unmountedAt); }},
      {.name = "garbage date is no date",
       .edit = [](json& j) { j["mountedAt"] = "yesterday"; },
       .check = [](const Volume& v) { EXPECT_FALSE(v.mountedAt); }},
      {.name = "null custom name",
       .edit = [](json& j) { j["customName"] = nullptr; },
       .check = [](const Volume& v) { EXPECT_FALSE(v.customName); }},
      {.name = "empty custom name",
       .edit = [](json& j) { j["customName"] = ""; },
       .check =
           [](const Volume& v) {
             // An empty custom name is kept as it was stored, distinct from none at all, but
             // name() passes over it and falls back to the folder name.
             EXPECT_EQ(v.customName, "");
             EXPECT_EQ(v.name(), "Work");
           }},
      {.name = "bookmark",
       .edit = [](json& j) { j["mountPathBookmark"] = "AAEC/w=="; },
       .check = [](const Volume& v) { EXPECT_EQ(v.mountPathBookmark, std::string("\x00\x01\x02\xff", 4)); }},
      {.name = "legacy options",
       .edit =
           [](json& j) {
             // The double braces build an object with one key, not an array. The key
             // persistenceEnabled is still read and sets syncEnabled.
             j["options"] = {{"persistenceEnabled", false}};
           },
       .check = [](const Volume& v) { EXPECT_FALSE(v.options.syncEnabled); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row edits a fresh object, so no edit leaks into the next row.
    auto stored = minimalJson();
    c.edit(stored);
    c.check(Volume::fromJson(stored));
  }
}

TEST(Volume, RefusesMissingKeysAndWrongTypes) {
  struct Case {
    const char* name;
    void (*edit)(json&);
  };
  // The overflow row leaves the unit at GB, so the largest 64-bit value cannot be turned into
  // megabytes. It is refused while decoding, so a decoded volume does not throw later from
  // megabytes(). A fraction such as 15.7 is refused rather than cut to 15.
  const Case cases[] = {
      {.name = "no options", .edit = [](json& j) { j.erase("options"); }},
      {.name = "no id", .edit = [](json& j) { j.erase("id"); }},
      {.name = "no size", .edit = [](json& j) { j.erase("size"); }},
      {.name = "no mount path", .edit = [](json& j) { j.erase("mountPath"); }},
      {.name = "id not a UUID", .edit = [](json& j) { j["id"] = "volume-1"; }},
      {.name = "size unit in lower case", .edit = [](json& j) { j["size"]["unit"] = "gb"; }},
      {.name = "size value with a fraction", .edit = [](json& j) { j["size"]["value"] = 15.7; }},
      {.name = "size value as text", .edit = [](json& j) { j["size"]["value"] = "2"; }},
      {.name = "size overflowing megabytes",
       .edit = [](json& j) { j["size"]["value"] = std::numeric_limits<std::int64_t>::max(); }},
      {.name = "size without unit", .edit = [](json& j) { j["size"].erase("unit"); }},
      {.name = "date as a number", .edit = [](json& j) { j["unmountedAt"] = 1741944413.589; }},
      {.name = "custom name as a number", .edit = [](json& j) { j["customName"] = 7; }},
      {.name = "bookmark not Base64", .edit = [](json& j) { j["mountPathBookmark"] = "not base64!"; }},
      {.name = "options of the wrong type",
       .edit =
           [](json& j) {
             j["options"] = {{"nobrowse", "yes"}};
           }},
      {.name = "options as text", .edit = [](json& j) { j["options"] = "{}"; }},
  };
  for (const auto& c : cases) {
    auto stored = minimalJson();
    c.edit(stored);
    // The type matters: an exception of the JSON library itself getting out of fromJson would fail
    // the row.
    EXPECT_THROW((void)Volume::fromJson(stored), JsonShapeError) << c.name;
  }
  EXPECT_THROW((void)Volume::fromJson(json::array()), JsonShapeError);
}

TEST(Volume, EncodesOnlyPresentOptionalKeysAndEqualsItsStoredCopy) {
  const auto minimal = Volume::fromJson(minimalJson());
  const auto encoded = minimal.toJson();
  // Absent values are left out and not written as null, although a null custom name is accepted
  // when reading.
  for (auto key : {"customName", "mountPathBookmark", "unmountedAt", "mountedAt"}) {
    EXPECT_FALSE(encoded.contains(key)) << key;
  }
  EXPECT_EQ(encoded["id"], "0F8E4C1A-7B2D-4E5F-9A3B-1C2D3E4F5A6B");
  EXPECT_EQ(encoded["size"], json::parse(R"({"value": 2, "unit": "GB"})"));

  Volume full = volumeAt("/home/ana/Scratch", "Scratch");
  // The length is given because the first byte is zero and would otherwise end the string at once.
  // The space after \x10 also ends that escape; a "b" there would be read as another hex digit.
  full.mountPathBookmark = std::string("\x00\x10 bytes", 8);
  full.unmountedAt = Timestamp(std::chrono::milliseconds(1740848645250));
  // The current time survives the round trip below only if Timestamp holds nothing finer than the
  // three decimals written to the text.
  full.mountedAt = nowTimestamp();
  full.options.remoteStorage = RemoteVolumeConfiguration{"s3", "r", {{"bucket", "b"}}};
  const auto fullJson = full.toJson();
  EXPECT_EQ(fullJson["unmountedAt"], "2025-03-01T17:04:05.250Z");
  EXPECT_EQ(fullJson["customName"], "Scratch");
  // Through text, as the stored file does.
  EXPECT_EQ(Volume::fromJson(json::parse(fullJson.dump())), full);
  EXPECT_EQ(Volume::fromJson(json::parse(encoded.dump())), minimal);
}

TEST(Volume, NamesAndLinks) {
  EXPECT_EQ(volumeAt("/home/ana/Work").name(), "Work");
  EXPECT_EQ(volumeAt("/home/ana/Work", "").name(), "Work");
  // The root has no last component to serve as a folder name, so the path itself is the name.
  EXPECT_EQ(volumeAt("/").name(), "/");
  const auto cache = volumeAt("/home/ana/cache", "Build Cache");
  EXPECT_EQ(cache.name(), "Build Cache");
  EXPECT_EQ(cache.url(), "ram://Build%20Cache");
  EXPECT_EQ(Volume::name(cache.url()), "Build Cache");
  // The slash inside a name is escaped too, so the name stays one piece of the link and can be
  // read back whole.
  EXPECT_EQ(volumeAt("/x", "Zürich/A").url(), "ram://Z%C3%BCrich%2FA");
  EXPECT_EQ(Volume::name("ram://Z%C3%BCrich%2FA"), "Zürich/A");
  EXPECT_EQ(Volume::name("ram://"), std::nullopt);
  EXPECT_EQ(Volume::name("file:///home/ana/Work"), std::nullopt);
  EXPECT_EQ(Volume::name("ram://100%"), "100%");  // undecodable escapes stay as they are
  EXPECT_EQ(volumeAt("/home/ana/My Files").mountPathUrl(), "file:///home/ana/My%20Files");
  // "#", "?" and "%" would change how the URL is read and are escaped, while the slashes between
  // folders stay.
  EXPECT_EQ(volumeAt("/tmp/a#b?c%").mountPathUrl(), "file:///tmp/a%23b%3Fc%25");
  EXPECT_EQ(volumeAt("/home/ana/Work").sizeLabel(), "512 MB");
  EXPECT_EQ(volumeAt("/home/ana/Work").sizeInMB(), 512);
}

TEST(Volume, UniqueNamesCompareCaseInsensitively) {
  // "Cache" is taken by "cache" and the first candidate, "Cache-2", is in the list, so the count
  // goes on to 3.
  EXPECT_EQ(Volume::uniqueName("Cache", {"cache", "Cache-2"}), "Cache-3");
  EXPECT_EQ(Volume::uniqueName("Cache", {"Other"}), "Cache");
  EXPECT_EQ(Volume::uniqueName("Cache", {}), "Cache");
  // An empty name never counts as taken, so it comes back without a number even though the list
  // holds one.
  EXPECT_EQ(Volume::uniqueName("", {"", "x"}), "");
  // Comparison uses full case folding, where "ß" equals "ss"; lower-casing letter by letter would
  // miss this clash.
  EXPECT_EQ(Volume::uniqueName("Straße", {"STRASSE"}), "Straße-2");
  EXPECT_FALSE(Volume::isNameTaken("", {""}));
  EXPECT_FALSE(Volume::isNameTaken("a", {}));
  EXPECT_TRUE(Volume::isNameTaken("ÉMILE", {"x", "émile"}));
  EXPECT_TRUE(Volume::namesMatch("Scratch", "sCRATCH"));
  EXPECT_FALSE(Volume::namesMatch("Scratch", "Scratch "));
}

TEST(Volume, IgnoredSystemFiles) {
  for (auto name : {".Trashes", ".com.apple.timemachine.donotpresent", ".VolumeIcon.icns", ".fseventsd",
                    ".Spotlight-V100", ".TemporaryItems"}) {
    EXPECT_TRUE(Volume::shouldIgnoreFile(name)) << name;
  }
  // ".com.apple" lacks the dot that the pattern .com.apple.* asks for, and "com.apple.x" lacks the
  // leading one.
  for (auto name : {".DS_Store", "Trashes", ".com.apple", "com.apple.x"}) {
    EXPECT_FALSE(Volume::shouldIgnoreFile(name)) << name;
  }
  EXPECT_EQ(Volume::filesToBeIgnored().size(), 5u);
  EXPECT_EQ(Volume::systemFileExcludeGlobs(), std::vector<std::string>{".com.apple.*"});
}

TEST(Volume, EqualityCoversEveryField) {
  const auto base = volumeAt("/a", "A");
  auto other = base;
  EXPECT_EQ(other, base);
  other.mountedAt = Timestamp(std::chrono::milliseconds(1));
  EXPECT_NE(other, base);
  // Reset before each change, so that exactly one field differs and a field left out of the
  // comparison is noticed.
  other = base;
  // A bookmark of one zero byte is still a bookmark and must not compare equal to none.
  other.mountPathBookmark = std::string("\x00", 1);
  EXPECT_NE(other, base);
  other = base;
  other.options.nobrowse = false;
  EXPECT_NE(other, base);
  EXPECT_NE(Volume(Uuid::random(), base.size, "/a", "A"), base);
}

}  // namespace
}  // namespace tolvane
