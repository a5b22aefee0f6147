// scripts/install.sh and scripts/uninstall.sh on a scratch prefix: what the install puts there
// (stripped programs, completions where the shells read them, no test programs), the installed
// tool run by a throwaway user through the installed helper (file modes kept at every step), and
// an uninstall that leaves the folder as it was. The install builds in a folder of its own beside
// this build tree, reused between runs.
#include <elf.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "ScriptRun.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/HelperInstance.h"
#include "support/TempDir.h"
#include "support/ThrowawayUser.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

// Every path below `root`, relative, with a trailing "/" for folders.
std::set<std::string> listing(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.insert(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  }
  return entries;
}

// The names of an ELF file's sections; empty when it is no 64-bit ELF file.
std::set<std::string> sectionNames(const fs::path& path) {
  const std::string bytes = readFile(path);
  std::set<std::string> names;
  if (bytes.size() < sizeof(Elf64_Ehdr) || bytes.compare(0, SELFMAG, ELFMAG) != 0) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  const auto sectionAt = [&](std::size_t index) {
    Elf64_Shdr section{};
    const std::size_t offset = header.e_shoff + index * header.e_shentsize;
    if (offset + sizeof section <= bytes.size()) std::memcpy(&section, bytes.data() + offset, sizeof section);
    return section;
  };
  const Elf64_Shdr strings = sectionAt(header.e_shstrndx);
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const std::size_t at = strings.sh_offset + sectionAt(i).sh_name;
    if (at < bytes.size()) names.insert(std::string(bytes.c_str() + at));
  }
  return names;
}

using Modes = std::map<std::string, mode_t>;

// The folder tree `modes` names (folders end in "/"), owned by `owner`, with those modes.
void makeUserTree(const fs::path& root, const Modes& modes, const passwd* owner) {
  fs::create_directories(root);
  for (const auto& [name, mode] : modes) {
    if (name.ends_with("/")) {
      fs::create_directories(root / name);
    } else {
      std::ofstream(root / name) << "content of " << name << "\n";
    }
  }
  if (owner != nullptr) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      (void)::lchown(entry.path().c_str(), owner->pw_uid, owner->pw_gid);
    }
    (void)::lchown(root.c_str(), owner->pw_uid, owner->pw_gid);
  }
  // Deepest first, so a folder without write permission is already filled.
  for (auto it = modes.rbegin(); it != modes.rend(); ++it) ::chmod((root / it->first).c_str(), it->second);
}

Modes modesIn(const fs::path& root, const Modes& names) {
  Modes found;
  for (const auto& [name, mode] : names) {
    struct stat info {};
    found[name] = ::lstat((root / name).c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  return found;
}

// A tmpfs of ours (source "tolvane") mounted at `path`.
bool isTolvaneMount(const fs::path& path) {
  std::ifstream mounts("/proc/self/mounts");
  for (std::string source, point, rest; mounts >> source >> point && std::getline(mounts, rest);) {
    if (source == "tolvane" && point == path.string()) return true;
  }
  return false;
}

// Takes down whatever is still mounted at the path when the test ends, failed or not.
struct VolumeUnmounter {
  fs::path path;
  ~VolumeUnmounter() {
    for (int i = 0; i < 8 && ::umount2(path.c_str(), MNT_DETACH) == 0; ++i) {
    }
  }
};

TEST(InstallScripts, InstallOnAScratchPrefixThenUninstallLeavesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a user";
  TempDir root("h8-install");
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  fs::create_directories(root / "home");
  const fs::path prefix = root / "opt/tolvane";
  const fs::path build = fs::path(::tolvane::test::binaryDir()).parent_path() /
                         (fs::path(::tolvane::test::binaryDir()).filename().string() + "-install-test");
  const auto before = listing(root.path());

  // Compiled as this test's own tree was (build type, warnings as errors): the product's objects are
  // then the same compiles, and ccache hands them over instead of building the product a second time.
  const std::string buildType = TOLVANE_TREE_BUILD_TYPE;
  const auto installed = runScript("install.sh",
                                   {"--prefix", prefix.string(), "--build-dir", build.string(), "--no-systemctl", "--",
                                    "-DCMAKE_BUILD_TYPE=" + buildType, "-DTOLVANE_WERROR=" TOLVANE_TREE_WERROR},
                                   root / "install.log");
  ASSERT_EQ(installed.status, 0) << installed.out;
  EXPECT_NE(installed.out.find("Building Tolvane (" + buildType + ", without tests) in " + build.string()),
            std::string::npos)
      << installed.out;
  EXPECT_NE(installed.out.find("Installing into " + prefix.string()), std::string::npos) << installed.out;
  EXPECT_NE(installed.out.find("neither enabled nor started (--no-systemctl)"), std::string::npos) << installed.out;

  // The programs, stripped; the completions where bash, zsh and fish look; the unit runs the
  // installed helper; the list the uninstall works from.
  for (const char* program : {"bin/tolvane", "bin/Tolvane", "libexec/tolvane/TolvaneHelper"}) {
    SCOPED_TRACE(program);
    ASSERT_EQ(::access((prefix / program).c_str(), X_OK), 0);
    const auto sections = sectionNames(prefix / program);
    EXPECT_TRUE(sections.count(".text"));
    EXPECT_FALSE(sections.count(".symtab"));
    EXPECT_FALSE(sections.count(".debug_info"));
  }
  for (const char* completion : {"share/bash-completion/completions/tolvane", "share/zsh/site-functions/_tolvane",
                                 "share/fish/vendor_completions.d/tolvane.fish"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / completion)) << completion;
  }
  EXPECT_FALSE(fs::exists(prefix / "share/zsh/vendor-completions"));
  EXPECT_NE(readFile(prefix / "lib/systemd/system/com.marbleth.tolvane.helper.service")
                .find("ExecStart=" + (prefix / "libexec/tolvane/TolvaneHelper").string() + "\n"),
            std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/tolvane/install_manifest.txt"));
  // Nothing but the product: no test program in the prefix, none built.
  for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
    EXPECT_EQ(entry.path().filename().string().find("_tests"), std::string::npos) << entry.path();
  }
  std::set<std::string> programs;
  for (const auto& entry : fs::directory_iterator(prefix / "bin")) programs.insert(entry.path().filename().string());
  EXPECT_EQ(programs, (std::set<std::string>{"Tolvane", "tolvane"}));  // the app and the tool, nothing else
  EXPECT_FALSE(fs::exists(build / "tests"));
  const std::string cache = readFile(build / "CMakeCache.txt");
  EXPECT_NE(cache.find("CMAKE_BUILD_TYPE:STRING=" + buildType), std::string::npos);
  EXPECT_NE(cache.find("TOLVANE_BUILD_TESTS:BOOL=OFF"), std::string::npos);

  // An ordinary user runs the installed tool, through the installed helper: every mode of the
  // folder survives the create, a save, a mount and a delete that keeps the folder.
  {
    ThrowawayUser user("inst", root / "home/user");
    ASSERT_TRUE(user.created()) << user.error();
    const auto version = user.run({(prefix / "bin/tolvane").string(), "--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, runProcess({::tolvane::test::toolProgram(), "--version"}, {}).out);
    const auto list = user.run({(prefix / "bin/tolvane").string(), "list", "-a"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "URL  SIZE  STATE  MOUNT PATH\n");
    EXPECT_TRUE(fs::is_directory(user.home() / ".local/share/Tolvane"));

    // The helper as a test instance: its socket and launcher folder outside the listed tree.
    TempDir run("h8-install-helper");
    HelperInstance helper(prefix / "libexec/tolvane/TolvaneHelper", run.path());
    ASSERT_TRUE(helper.up()) << readFile(run / "helper.log");
    const fs::path volume = user.home() / "Vol";
    const VolumeUnmounter unmounter{volume};
    const Modes tree = {{"private/", 0700}, {"private/key", 0600},      {"private/group/", 0750},
                        {"private/group/log", 0640}, {"run.sh", 0755}, {"tool", 0700},
                        {"plain.txt", 0644}};
    makeUserTree(volume, tree, ::getpwnam(user.name().c_str()));
    const auto tool = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), (prefix / "bin/tolvane").string());
      return user.run(arguments, {{"TOLVANE_HELPER_SOCKET", helper.socket()}});
    };
    const auto step = [&](const std::string& what, std::vector<std::string> arguments, bool mounted) {
      SCOPED_TRACE(what);
      const auto ran = tool(std::move(arguments));
      EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
      EXPECT_EQ(isTolvaneMount(volume), mounted);
      EXPECT_EQ(modesIn(volume, tree), tree);
    };
    step("create", {"create", volume.string(), "--size", "16MB"}, true);
    step("unmount", {"unmount", "Vol"}, false);
    step("mount", {"mount", "Vol"}, true);
    step("delete --keep", {"delete", "Vol", "--keep", "--force"}, false);
    EXPECT_EQ(tool({"list", "-a"}).out, "URL  SIZE  STATE  MOUNT PATH\n");
    EXPECT_TRUE(helper.stop()) << readFile(run / "helper.log");
  }
  fs::remove_all(root / "home/user");

  const auto removed =
      runScript("uninstall.sh", {"--prefix", prefix.string(), "--no-systemctl"}, root / "uninstall.log");
  EXPECT_EQ(removed.status, 0) << removed.out;
  EXPECT_NE(removed.out.find("~/.local/share/Tolvane"), std::string::npos) << removed.out;
  auto after = listing(root.path());
  after.erase("install.log");
  after.erase("uninstall.log");
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace tolvane::test
