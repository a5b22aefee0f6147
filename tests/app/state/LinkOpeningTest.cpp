// A link that nothing on the computer opens: the words that name the page's file (or address) or the
// volume's folder, the log line, and the alert in the main window; and the installed help page read
// back from its link.
#include "app/state/ErrorReporter.h"
#include "app/state/HelpPages.h"
#include "app/state/LinkOpening.h"
#include "core/model/Volume.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/RecordingLogger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using Lines = std::vector<RecordingLogger::Line>;

// The reporter asks for its telemetry through a function, which here gives a null pointer, so
// alerts are raised with no telemetry behind them.
std::shared_ptr<ErrorReporter> alerts() {
  return std::make_shared<ErrorReporter>([] { return std::shared_ptr<TelemetryReporting>(); });
}

// The text is worked out from the page's name and the address alone. A file link is decoded to a
// plain path and, when its fragment names a known section, that section's heading is added; a web
// address is shown unchanged.
TEST(LinkOpeningTest, TheTextNamesTheFileToOpenByHandOrTheAddress) {
  struct Case {
    const char* what;
    std::string page;
    std::string address;
    std::string text;
  };
  const std::string cannot = "Tolvane could not open the help page: no application on this computer opens it.\n\n";
  // In the last row, %2. is not a percent sign with two hex digits, so the link cannot be decoded
  // and is shown as an address. An unknown section such as elsewhere only drops the closing
  // sentence, and the fragment does not appear in the path.
  const std::vector<Case> cases = {
      {"the installed page at a section", "the help page",
       HelpPages::fileUrl("/usr/share/tolvane/help.html", HelpPages::anchor(HelpTopic::synchronization)),
       cannot + "Open this file in a web browser:\n/usr/share/tolvane/help.html\n\nSee its section \u201CSaving "
                "(synchronization)\u201D."},
      {"the page's top", "the help page", HelpPages::fileUrl("/usr/share/tolvane/help.html", ""),
       cannot + "Open this file in a web browser:\n/usr/share/tolvane/help.html"},
      {"a folder with a blank and a non-ASCII name, read back unencoded", "the help page",
       HelpPages::fileUrl("/opt/My Apps/\u00C9t\u00E9/help.html", "root-access"),
       cannot + "Open this file in a web browser:\n/opt/My Apps/\u00C9t\u00E9/help.html\n\nSee its section "
                "\u201CRoot access to your folders\u201D."},
      {"a section the page does not have", "the help page", "file:///usr/share/tolvane/help.html#elsewhere",
       cannot + "Open this file in a web browser:\n/usr/share/tolvane/help.html"},
      {"a web address", "the issue tracker", "https://issues.example.org/new",
       "Tolvane could not open the issue tracker: no application on this computer opens it.\n\nOpen this address in "
       "a web browser:\nhttps://issues.example.org/new"},
      {"a broken escape is no file", "the help page", "file:///usr/share/tolvane/help%2.html",
       cannot + "Open this address in a web browser:\nfile:///usr/share/tolvane/help%2.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LinkOpening::failureText(c.page, c.address), c.text);
  }
}

// The headings the texts name are the installed page's own.
TEST(LinkOpeningTest, EverySectionHeadingIsOnTheInstalledHelpPage) {
  const std::string page = test::readFile(std::string(test::sourceDir()) + "/resources/help.html");
  // The topics are listed by hand, so a new one is checked only once it is added here.
  for (const auto topic : {HelpTopic::helperSetup, HelpTopic::rootAccess, HelpTopic::synchronization}) {
    const std::string anchor(HelpPages::anchor(topic));
    const std::string heading(HelpPages::sectionHeading(anchor));
    ASSERT_FALSE(heading.empty()) << anchor;
    // Matches the raw page text: the id must be the last attribute of the heading tag, and the
    // heading must be plain text up to the closing tag. An extra attribute after the id or markup
    // inside the heading makes this fail.
    EXPECT_NE(page.find("id=\"" + anchor + "\">" + heading + "</h2>"), std::string::npos) << anchor;
  }
}

TEST(LinkOpeningTest, ALinkThatOpensNothingIsLoggedAndSaidInTheWindowOneThatOpensIsNot) {
  std::vector<std::string> asked;
  // Read by the opener through a reference, so the same opener succeeds first and fails after this
  // is flipped.
  bool opens = true;
  const LinkOpening::Opener opener = [&](const std::string& address) {
    asked.push_back(address);
    return opens;
  };
  const auto reporter = alerts();
  auto logger = std::make_shared<RecordingLogger>();
  const std::string page = HelpPages::fileUrl("/usr/share/tolvane/help.html", "root-access");

  // The recording log is in place only during the block, so the failures further down that run
  // outside such a block are not recorded in it.
  Log::withSwappedSharedLog(logger, [&] {
    EXPECT_TRUE(LinkOpening::open(opener, page, LinkOpening::kHelpPage, reporter));
  });
  // The opener gets the address unchanged, with its section.
  EXPECT_EQ(asked, std::vector<std::string>{page});
  EXPECT_TRUE(logger->lines().empty());
  EXPECT_EQ(reporter->currentGenericError(), nullptr);

  opens = false;
  Log::withSwappedSharedLog(logger, [&] {
    EXPECT_FALSE(LinkOpening::open(opener, page, LinkOpening::kHelpPage, reporter));
  });
  EXPECT_EQ(logger->lines(), (Lines{{LogSeverity::warning,
                                     "Could not open the help page (" + page + "): no application took it",
                                     LogPrivacy::public_,
                                     {},
                                     std::string("LinkOpening")}}));
  // Stops the test here if there is no alert, before the pointer is used below.
  ASSERT_NE(reporter->currentGenericError(), nullptr);
  EXPECT_EQ(reporter->currentGenericError()->errorDescription(),
            LinkOpening::failureText(LinkOpening::kHelpPage, page));
  EXPECT_EQ(reporter->currentGenericError()->typeName(), "LinkNotOpenedError");

  // A second failure waits behind the first alert; without alerts a failure is only logged.
  EXPECT_FALSE(LinkOpening::open(opener, "https://issues.example.org/new", LinkOpening::kIssueTracker, reporter));
  EXPECT_EQ(reporter->waitingAlerts().size(), 1U);
  // A null opener counts as one that opens nothing, and with no reporter the call still returns
  // false.
  EXPECT_FALSE(LinkOpening::open(nullptr, page, LinkOpening::kHelpPage, nullptr));
}

// The folder as the user typed it, never its encoded link; under the volume's name, which may differ
// from the folder's own.
TEST(LinkOpeningTest, AVolumesFolderThatOpensNothingIsNamedLoggedAndSaid) {
  std::vector<std::string> asked;
  bool opens = false;
  const LinkOpening::Opener opener = [&](const std::string& address) {
    asked.push_back(address);
    return opens;
  };
  const auto reporter = alerts();
  auto logger = std::make_shared<RecordingLogger>();
  // The folder has blanks, non-ASCII letters and a #, which all need encoding in a link, and its
  // last part differs from the name Summer.
  const Volume volume(Uuid::random(), {64, SizeUnit::MB}, "/home/ana/My \u00C9t\u00E9 #1", "Summer");

  Log::withSwappedSharedLog(logger, [&] { EXPECT_FALSE(LinkOpening::openFolder(opener, volume, reporter)); });
  EXPECT_EQ(asked, std::vector<std::string>{"file:///home/ana/My%20%C3%89t%C3%A9%20%231"});
  const std::string text =
      "Tolvane could not open the folder of \"Summer\": no application on this computer opens it.\n\nOpen this "
      "folder in a file manager:\n/home/ana/My \u00C9t\u00E9 #1";
  EXPECT_EQ(LinkOpening::folderFailureText("Summer", "/home/ana/My \u00C9t\u00E9 #1"), text);
  ASSERT_NE(reporter->currentGenericError(), nullptr);
  EXPECT_EQ(reporter->currentGenericError()->errorDescription(), text);
  EXPECT_EQ(reporter->currentGenericError()->typeName(), "LinkNotOpenedError");
  EXPECT_EQ(logger->lines(),
            (Lines{{LogSeverity::warning,
                    "Could not open the folder /home/ana/My \u00C9t\u00E9 #1 of \"Summer\": no application took it",
                    LogPrivacy::public_,
                    {},
                    std::string("LinkOpening")}}));

  // One that opens says nothing; without an opener nothing opens either.
  opens = true;
  // Removes the alert left by the failure above. Without this, the check for no alert after a
  // successful opening would find the old one.
  reporter->showNextGenericError(nullptr);
  EXPECT_TRUE(LinkOpening::openFolder(opener, volume, reporter));
  EXPECT_EQ(reporter->currentGenericError(), nullptr);
  EXPECT_FALSE(LinkOpening::openFolder(nullptr, volume, nullptr));
}

}  // namespace
}  // namespace tolvane::app
