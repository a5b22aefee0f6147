/*
 * Checks how a running program is traced back to its application: a cgroup path yields a unit name
 * and application id, and that id leads to a desktop entry with a display name and icon. The unit
 * cases are pure string work, and so are the parsing cases, which take the text and a locale
 * directly. The lookup and reading cases write real files into a temporary directory. Refusals
 * come back as an empty optional, so the tests compare with std::nullopt.
 */
#include "app/state/ApplicationUnit.h"
#include "app/state/DesktopEntry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

// Ends in a slash so that a unit name appended to it becomes the last path component, the part
// that is parsed.
const std::string kApps = "/user.slice/user-1000.slice/user@1000.service/app.slice/";

TEST(ApplicationUnitTest, LaunchedApplicationsAreReadFromTheLeafOfTheCgroupPath) {
  struct Case {
    std::string path;
    // Empty marks a path that must be refused; the loop then moves on before it looks at
    // applicationID.
    std::optional<std::string> name;
    std::string applicationID;
  };
  // In the escaped case the C++ literal holds a single backslash, so the unit reads
  // firefox\x2desr. Taking off "app-", the launcher "gnome" and the random part "77" leaves that
  // text, and \x2d decodes to a dash, giving firefox-esr. Decoding before splitting would make
  // that dash look like a separator.
  const std::vector<Case> cases = {
      // A scope started by a launcher: launcher, id, random part.
      {kApps + "app-gnome-org.gnome.TextEditor-4242.scope", "app-gnome-org.gnome.TextEditor-4242.scope",
       "org.gnome.TextEditor"},
      // A service with an instance after "@", and one without.
      {kApps + "app-org.kde.konsole@3f2a1b.service", "app-org.kde.konsole@3f2a1b.service", "org.kde.konsole"},
      {kApps + "app-flatpak-org.mozilla.firefox.service", "app-flatpak-org.mozilla.firefox.service",
       "org.mozilla.firefox"},
      // The id's own dashes are escaped; without a launcher the id follows "app-" directly.
      {kApps + "app-gnome-firefox\\x2desr-77.scope", "app-gnome-firefox\\x2desr-77.scope", "firefox-esr"},
      {kApps + "app-code-1234.scope", "app-code-1234.scope", "code"},
      // Not launched applications: a login session, a user service, a system service, the root,
      // a process in a sub-cgroup of an application, a unit of another kind.
      {"/user.slice/user-1000.slice/session-2.scope", std::nullopt, ""},
      {"/user.slice/user-1000.slice/user@1000.service/session.slice/pipewire.service", std::nullopt, ""},
      {"/system.slice/app-thing.service", std::nullopt, ""},
      {"/", std::nullopt, ""},
      {"", std::nullopt, ""},
      {kApps + "app-gnome-org.gnome.TextEditor-4242.scope/worker", std::nullopt, ""},
      {kApps + "app-gnome-org.gnome.TextEditor.slice", std::nullopt, ""},
      // Outside this process's cgroup namespace.
      {"/../../user.slice/user-1000.slice/user@1000.service/app.slice/app-code-1.scope", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto unit = ApplicationUnit::fromCgroupPath(c.path);
    // Has to be an ASSERT: it ends the test when only one side has a value, so the dereference of
    // c.name below never meets an empty optional.
    ASSERT_EQ(unit.has_value(), c.name.has_value());
    if (!unit) continue;
    EXPECT_EQ(unit->name, *c.name);
    EXPECT_EQ(unit->applicationID, c.applicationID);
    EXPECT_EQ(unit->cgroupPath, c.path);
  }
}

TEST(DesktopEntryTest, NameInTheUsersLanguageAndIconFromTheMainGroupOnly) {
  // The action group at the end repeats Name and Icon, so a parser that ignored group headers
  // would return "New Window" and "window-new". The blanks around "=" in the Icon line must not
  // end up in the value.
  const std::string text =
      "# comment\n"
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Text Editor\n"
      "Name[de]=Texteditor\n"
      "Name[de_CH]=Texteditor (CH)\n"
      "Name[sr@latin]=Uređivač\n"
      "Icon = org.gnome.TextEditor\n"
      "[Desktop Action new-window]\n"
      "Name=New Window\n"
      "Icon=window-new\n";
  struct Case {
    std::string locale;
    std::string name;
  };
  // The most specific match wins: de_CH has its own name, while de_DE falls back to de. For
  // sr_RS@latin the country is dropped but the modifier kept, which finds sr@latin. C and fr_FR
  // match nothing and get the plain Name.
  const std::vector<Case> cases = {
      {"", "Text Editor"},          {"C.UTF-8", "Text Editor"},       {"de_DE.UTF-8", "Texteditor"},
      {"de_CH.UTF-8", "Texteditor (CH)"}, {"sr_RS@latin", "Uređivač"}, {"fr_FR", "Text Editor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const auto entry = DesktopEntry::parse(text, c.locale);
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.icon, "org.gnome.TextEditor");
  }
  // Keys ahead of the first group header count for nothing, so the result equals a default entry.
  EXPECT_EQ(DesktopEntry::parse("Name=Outside any group\n", ""), DesktopEntry{});
  // After C++ unescaping the file text is A\sB\\C; \s then becomes a space and the doubled
  // backslash a single one.
  EXPECT_EQ(DesktopEntry::parse("[Desktop Entry]\nName=A\\sB\\\\C\nIcon=\n", "").name, "A B\\C");
  // An empty Icon value reads as no icon, not as an empty name.
  EXPECT_EQ(DesktopEntry::parse("[Desktop Entry]\nName=A\nIcon=\n", "").icon, std::nullopt);
}

TEST(DesktopEntryTest, FoundByApplicationIdInTheFirstDataDirectoryThatHasIt) {
  const test::TempDir temp("holders-desktop");
  // The directories come first because an ofstream does not create them. The stream is a
  // temporary, so the file is flushed and closed before any lookup runs.
  const auto write = [&](const std::string& directory, const std::string& file, const std::string& name) {
    std::filesystem::create_directories(temp / directory / "applications");
    std::ofstream(temp / directory / "applications" / file) << "[Desktop Entry]\nName=" << name << "\n";
  };
  write("home", "org.example.Editor.desktop", "Mine");
  write("usr", "org.example.Editor.desktop", "System");
  write("usr", "org.example.Viewer.desktop", "Viewer");
  // Order is precedence: home comes before usr, so "Mine" hides "System", while Viewer is still
  // found further down the list.
  const std::vector<std::string> directories = {"relative/is/skipped", (temp / "home").string(), (temp / "usr").string()};
  EXPECT_EQ(DesktopEntry::find("org.example.Editor", directories, "")->name, "Mine");
  EXPECT_EQ(DesktopEntry::find("org.example.Viewer", directories, "")->name, "Viewer");
  EXPECT_EQ(DesktopEntry::find("org.example.Missing", directories, ""), std::nullopt);
  // An id from a unit name is never a path.
  for (const std::string id : {"", "../usr/applications/org.example.Viewer", ".hidden", "a/b"}) {
    EXPECT_EQ(DesktopEntry::find(id, directories, ""), std::nullopt) << id;
  }
}

TEST(DesktopEntryTest, OnlyARegularDesktopFileIsRead) {
  const test::TempDir temp("holders-desktop-read");
  const auto fifo = temp / "blocking.desktop";
  // Nothing opens the writing end, so a blocking open for reading would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened without blocking and refused: a process's environment cannot hold the app up.
  EXPECT_EQ(DesktopEntry::read(fifo.string(), ""), std::nullopt);
  // The content is a valid entry, which leaves the file name's ending as the reason for the
  // refusal.
  std::ofstream(temp / "entry.txt") << "[Desktop Entry]\nName=Text\n";
  EXPECT_EQ(DesktopEntry::read((temp / "entry.txt").string(), ""), std::nullopt);
  EXPECT_EQ(DesktopEntry::read("relative.desktop", ""), std::nullopt);
  // The name ends correctly here, so the refusal has to come from the kind of file.
  std::filesystem::create_directory(temp / "folder.desktop");
  EXPECT_EQ(DesktopEntry::read((temp / "folder.desktop").string(), ""), std::nullopt);
  // The header and name come before 2,097,152 filler characters. A reader that merely cut the file
  // short would still return "Big"; the expected result is that an oversized file is refused
  // whole.
  std::ofstream(temp / "big.desktop") << "[Desktop Entry]\nName=Big\n" << std::string(2 << 20, '#');
  EXPECT_EQ(DesktopEntry::read((temp / "big.desktop").string(), ""), std::nullopt);
  std::ofstream(temp / "ok.desktop") << "[Desktop Entry]\nName=Fine\nIcon=/opt/fine.png\n";
  EXPECT_EQ(DesktopEntry::read((temp / "ok.desktop").string(), ""), (DesktopEntry{"Fine", "/opt/fine.png"}));
}

}  // namespace
}  // namespace tolvane::app
