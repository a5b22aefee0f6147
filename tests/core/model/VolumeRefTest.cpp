#include "core/model/VolumeRef.h"

#include <gtest/gtest.h>

#include <map>
#include <system_error>

namespace tolvane {
namespace {

// A process of user ana working in /home/bob; only the homes below exist.
ProcessContext anaContext(std::string currentDirectory = "/home/bob") {
  // The user is ana but the working directory is bob's home, so a "~" result and a relative result
  // can never be mistaken for each other: "~" gives /home/ana, "new" gives /home/bob/new.
  ProcessContext context;
  context.environment = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/ana";
    return std::nullopt;
  };
  context.uid = 1000;
  // Captured by value, because the lambda is called after this function and its parameter are
  // gone.
  context.currentDirectory = [currentDirectory] { return currentDirectory; };
  context.homeOfUid = [](uid_t) -> std::optional<std::string> { return "/home/ana"; };
  context.homeOfUser = [](std::string_view user) -> std::optional<std::string> {
    // std::less<> lets find take the string_view directly, without building a std::string for each
    // lookup.
    static const std::map<std::string, std::string, std::less<>> homes{{"ana", "/home/ana"}, {"bob", "/home/bob"}};
    const auto it = homes.find(user);
    // An unknown user has no home, so "~nobody/x" is kept as an ordinary relative path below the
    // working directory.
    if (it == homes.end()) return std::nullopt;
    return it->second;
  };
  context.temporaryDirectory = "/tmp";
  return context;
}

// Each call draws a new random id, so volumes built here stay distinct even when their paths or
// names agree.
Volume volume(std::string_view path, std::optional<std::string> customName = std::nullopt) {
  return Volume(Uuid::random(), VolumeSize{1, SizeUnit::GB}, path, std::move(customName));
}

TEST(VolumeRef, EveryFormOfReferenceFindsTheVolume) {
  // The first volume has no custom name, so "data" can reach it only through the last component of
  // its path.
  const std::vector<Volume> volumes{volume("/home/other/Data"), volume("/home/ana/Scratch", "Scratch"),
                                    volume("/srv/cache", "Build Cache")};
  struct Case {
    const char* reference;
    std::size_t index;
  };
  // Worked through: "../ana/Scratch" starts from /home/bob and becomes /home/ana/Scratch, and
  // "x/.." cancels out as text, whether or not x exists. "Scratch" as a path would be
  // /home/bob/Scratch, which is not registered, so the name decides. "Build%20Cache" is decoded
  // before it is compared.
  const Case cases[] = {
      {.reference = "/home/ana/Scratch", .index = 1},
      {.reference = "/home/ana/Scratch/", .index = 1},
      {.reference = "/home/ana//Scratch", .index = 1},
      {.reference = "/home/ana/./Scratch", .index = 1},
      {.reference = "/home/ana/x/../Scratch", .index = 1},
      {.reference = "~/Scratch", .index = 1},
      {.reference = "~ana/Scratch", .index = 1},
      {.reference = "../ana/Scratch", .index = 1},
      {.reference = "Scratch", .index = 1},
      {.reference = "scratch", .index = 1},
      {.reference = "SCRATCH", .index = 1},
      {.reference = "ram://Scratch", .index = 1},
      {.reference = "ram://scratch", .index = 1},
      {.reference = "ram://Build%20Cache", .index = 2},
      {.reference = "build cache", .index = 2},
      {.reference = "data", .index = 0},  // folder name
      {.reference = "/home/other/Data", .index = 0},
  };
  for (const auto& [reference, index] : cases) {
    EXPECT_EQ(VolumeRef::resolveRef(reference, volumes, anaContext()), ResolvedRef::registered(volumes[index]))
        << reference;
  }
}

TEST(VolumeRef, ReferencesThatNameNothing) {
  // A volume is registered so that the misses below come from the matching rules and not from an
  // empty list.
  const std::vector<Volume> volumes{volume("/home/ana/Scratch", "Scratch")};
  struct Case {
    const char* reference;
    ResolvedRef expected;
  };
  // Free paths come back normalised: "./a/../b//c/" loses the "a/.." pair, the doubled slash and
  // the last slash, which leaves /home/bob/b/c. ".." at the root stays at the root. Unknown links
  // keep the text exactly as it was given.
  const Case cases[] = {
      {.reference = "ram://Nothing", .expected = ResolvedRef::unknown("ram://Nothing")},
      {.reference = "ram://Scratch%2", .expected = ResolvedRef::unknown("ram://Scratch%2")},
      // A link never falls back to a path, even one that is registered.
      {.reference = "ram://%2Fhome%2Fana%2FScratch", .expected = ResolvedRef::unknown("ram://%2Fhome%2Fana%2FScratch")},
      {.reference = "/does/not/exist/", .expected = ResolvedRef::freePath("/does/not/exist")},
      {.reference = "new", .expected = ResolvedRef::freePath("/home/bob/new")},
      {.reference = "./a/../b//c/", .expected = ResolvedRef::freePath("/home/bob/b/c")},
      {.reference = "/../..", .expected = ResolvedRef::freePath("/")},
      {.reference = "~", .expected = ResolvedRef::freePath("/home/ana")},
      {.reference = "~bob", .expected = ResolvedRef::freePath("/home/bob")},
      {.reference = "~nobody/x", .expected = ResolvedRef::freePath("/home/bob/~nobody/x")},
      // Nothing after the scheme: a path ("ram:" in the current folder).
      {.reference = "ram://", .expected = ResolvedRef::freePath("/home/bob/ram:")},
      // Byte equality: a differently composed or differently cased path is another path.
      {.reference = "/home/ana/scratch/sub", .expected = ResolvedRef::freePath("/home/ana/scratch/sub")},
  };
  for (const auto& [reference, expected] : cases) {
    EXPECT_EQ(VolumeRef::resolveRef(reference, volumes, anaContext()), expected) << reference;
  }
}

TEST(VolumeRef, PathComparisonIsByteEquality) {
  // "é" precomposed in the stored path, decomposed in the reference: different file names on Linux.
  const std::vector<Volume> volumes{volume("/home/ana/caf\xC3\xA9")};
  EXPECT_EQ(VolumeRef::resolveRef("/home/ana/cafe\xCC\x81", volumes, anaContext()),
            ResolvedRef::freePath("/home/ana/cafe\xCC\x81"));
  // Normalising drops the trailing slash but leaves the bytes of the name alone, so this one still
  // matches.
  EXPECT_EQ(VolumeRef::resolveRef("/home/ana/caf\xC3\xA9/", volumes, anaContext()),
            ResolvedRef::registered(volumes[0]));
  // Case is ignored for names only; in a path, a capital C makes a different path.
  EXPECT_EQ(VolumeRef::resolveRef("/home/ana/Caf\xC3\xA9", volumes, anaContext()),
            ResolvedRef::freePath("/home/ana/Caf\xC3\xA9"));
}

TEST(VolumeRef, CustomNameWinsOverAnEarlierFolderName) {
  const std::vector<Volume> volumes{volume("/data/Photos"), volume("/data/pics", "photos")};
  // Custom names are tried over the whole list before folder names. "Photos" is exactly the folder
  // name of the first volume, yet the second wins through its custom name "photos"; a single pass
  // that tested both names per volume would stop at the first.
  EXPECT_EQ(VolumeRef::resolveRef("Photos", volumes, anaContext()), ResolvedRef::registered(volumes[1]));
  // An empty custom name still takes part in the first pass, and matches only the empty name.
  const std::vector<Volume> unnamed{volume("/data/Photos", "")};
  EXPECT_EQ(VolumeRef::resolveRef("Photos", unnamed, anaContext()), ResolvedRef::registered(unnamed[0]));
}

TEST(VolumeRef, PathMatchComesBeforeNameMatch) {
  // The reference "Work" in /home/ana is the path of the second volume and the name of the first.
  const std::vector<Volume> volumes{volume("/srv/x", "Work"), volume("/home/ana/Work")};
  // With /home/ana as the working directory, "Work" becomes /home/ana/Work and matches as a path.
  // With the default /home/bob it would match no path, and the first volume would win by name.
  EXPECT_EQ(VolumeRef::resolveRef("Work", volumes, anaContext("/home/ana")), ResolvedRef::registered(volumes[1]));
}

TEST(VolumeRef, SymlinkPathsAreNotFollowedButMayMatchByName) {
  const std::vector<Volume> volumes{volume("/home/ana/Scratch")};
  // /home/ana/link-to/Scratch might be a symlink to the volume: not recognised as its path...
  EXPECT_EQ(VolumeRef::resolveRef("/home/ana/link-to-Scratch", volumes, anaContext()),
            ResolvedRef::freePath("/home/ana/link-to-Scratch"));
  // ...but a bare name equal to the folder's own name still finds it.
  EXPECT_EQ(VolumeRef::resolveRef("Scratch", volumes, anaContext()), ResolvedRef::registered(volumes[0]));
}

TEST(VolumeRef, ResolveVolumeReportsTheReferenceUnchanged) {
  const std::vector<Volume> volumes{volume("/home/ana/Scratch", "Scratch")};
  EXPECT_EQ(VolumeRef::resolveVolume("~/Scratch/", volumes, anaContext()), volumes[0]);
  // The two references fail in different ways, "Nothing/" as a free path and the link as unknown,
  // but both must end in the same error. The slash in "Nothing/" shows that the error quotes the
  // original text and not the normalised path.
  for (auto reference : {"Nothing/", "ram://Nothing"}) {
    try {
      (void)VolumeRef::resolveVolume(reference, volumes, anaContext());
      // Reached only when nothing was thrown, which would otherwise let the test pass without
      // checking anything.
      ADD_FAILURE() << reference;
    } catch (const VolumeRef::ResolutionError& error) {
      EXPECT_EQ(error.reference(), reference);
      EXPECT_EQ(error.errorDescription(), "no volume matches '" + std::string(reference) + "' in the repository");
      EXPECT_STREQ(error.what(), error.errorDescription()->c_str());
      EXPECT_EQ(error.caseName(), "notFound");
    }
  }
}

// The working directory was deleted: names, links and absolute paths still resolve; a relative
// reference that names nothing cannot become a free path.
TEST(VolumeRef, WithoutAWorkingDirectoryNamesStillResolve) {
  ProcessContext context = anaContext();
  // Only this provider is replaced; homes still resolve, which is why "~/Scratch" is expected to
  // work below.
  context.currentDirectory = []() -> std::string {
    throw std::system_error(ENOENT, std::generic_category(), "cannot read the current directory");
  };
  const std::vector<Volume> volumes{volume("/home/ana/Scratch"), volume("/srv/cache", "Build Cache")};
  struct Case {
    std::string reference;
    std::size_t index;
  };
  // "scratch" and "Build Cache" are relative, so trying them as paths needs the missing directory.
  // That failure must not end the search before the names have been compared.
  const std::vector<Case> cases{{.reference = "scratch", .index = 0},
                                {.reference = "Build Cache", .index = 1},
                                {.reference = "ram://Build%20Cache", .index = 1},
                                {.reference = "/srv/cache", .index = 1},
                                {.reference = "~/Scratch", .index = 0}};
  for (const auto& [reference, index] : cases) {
    SCOPED_TRACE(reference);
    EXPECT_EQ(VolumeRef::resolveRef(reference, volumes, context), ResolvedRef::registered(volumes[index]));
  }
  EXPECT_EQ(VolumeRef::resolveRef("/srv/free", volumes, context), ResolvedRef::freePath("/srv/free"));
  // No name matches either, so the failure to read the directory reaches the caller instead of an
  // invented path.
  EXPECT_THROW((void)VolumeRef::resolveRef("Nothing", volumes, context), std::system_error);
  // resolveVolume reports the same situation as a volume not found. A system_error would pass this
  // handler by and fail the test.
  try {
    (void)VolumeRef::resolveVolume("Nothing", volumes, context);
    ADD_FAILURE() << "expected notFound";
  } catch (const VolumeRef::ResolutionError& error) {
    EXPECT_EQ(error.reference(), "Nothing");
  }
}

}  // namespace
}  // namespace tolvane
