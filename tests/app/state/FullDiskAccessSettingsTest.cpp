/*
 * Checks that help links are tried in order until one opens, and what is logged on the way. The
 * opener is a fake that records each address and succeeds for listed ones, and the shared log is
 * swapped for a recorder so that its lines can be compared whole. A link that fails to open costs
 * a warning, and running out of links costs one error.
 */
#include "app/state/FullDiskAccessSettings.h"
#include "support/RecordingLogger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using Lines = std::vector<RecordingLogger::Line>;

// Opens the links in `opens`; records every link it was asked to open.
struct Opener {
  std::vector<std::string> asked;
  std::vector<std::string> opens;
  // The returned function captures this, so the Opener has to outlive it. With opens left empty,
  // each link fails.
  FullDiskAccessSettings::LinkOpener function() {
    return [this](const std::string& url) {
      asked.push_back(url);
      return std::find(opens.begin(), opens.end(), url) != opens.end();
    };
  }
};

Lines openLogged(Opener& opener, const std::vector<std::string>& links) {
  auto logger = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(logger, [&] { FullDiskAccessSettings::open(opener.function(), links); });
  return logger->lines();
}

// Privacy and tag are part of the comparison, so a right text logged under another tag still
// fails.
RecordingLogger::Line line(LogSeverity severity, std::string message) {
  return {severity, std::move(message), LogPrivacy::public_, {}, std::string("RootAccessHelp")};
}

// Four links give three warnings: "not a url" is passed over without being opened or logged. The
// last warning also speaks of a next link, and the error follows it.
TEST(FullDiskAccessSettingsTest, WarnsForEachFailedLinkInOrderThenGivesUp) {
  Opener opener;
  const std::vector<std::string> links{"https://help.example/fda", "not a url", "x-settings:privacy", "https://b.example"};
  const Lines lines = openLogged(opener, links);
  EXPECT_EQ(opener.asked, (std::vector<std::string>{"https://help.example/fda", "x-settings:privacy", "https://b.example"}));
  EXPECT_EQ(lines, (Lines{
                       line(LogSeverity::warning, "Opening the help link failed (https://help.example/fda); trying the next one."),
                       line(LogSeverity::warning, "Opening the help link failed (x-settings:privacy); trying the next one."),
                       line(LogSeverity::warning, "Opening the help link failed (https://b.example); trying the next one."),
                       line(LogSeverity::error, "No help link could be opened: no application handles it."),
                   }));
}

// Success ends the walk, so the second address is not asked. In the other half the first link
// fails with one warning, the second opens and no error follows.
TEST(FullDiskAccessSettingsTest, TheFirstLinkThatOpensEndsItSilently) {
  Opener opener;
  opener.opens = {"https://help.example/fda"};
  EXPECT_TRUE(openLogged(opener, {"https://help.example/fda", "https://b.example"}).empty());
  EXPECT_EQ(opener.asked, (std::vector<std::string>{"https://help.example/fda"}));

  Opener second;
  second.opens = {"https://b.example"};
  EXPECT_EQ(openLogged(second, {"https://a.example", "https://b.example"}),
            (Lines{line(LogSeverity::warning, "Opening the help link failed (https://a.example); trying the next one.")}));
}

TEST(FullDiskAccessSettingsTest, WithoutAHelpAddressOnlyTheErrorIsLogged) {
  Opener opener;
  EXPECT_EQ(openLogged(opener, {}),
            (Lines{line(LogSeverity::error, "No help link could be opened: no application handles it.")}));
  EXPECT_TRUE(opener.asked.empty());
}

TEST(FullDiskAccessSettingsTest, WhatFormsAUrl) {
  for (const char* yes : {"https://example.com/a", "x-apple.systempreferences:com.apple.x?Privacy", "file:///tmp"}) {
    EXPECT_TRUE(FullDiskAccessSettings::formsUrl(yes)) << yes;
  }
  for (const char* no : {"", "example.com", ":x", "1http://x", "https://a b", "https:", "ht tp://x"}) {
    EXPECT_FALSE(FullDiskAccessSettings::formsUrl(no)) << no;
  }
}

}  // namespace
}  // namespace tolvane::app
