/*
 * Checks that the links go to the URL opener in the given order until one is accepted, with a
 * recording opener that can be told to fail and a logger swapped in around the failing call.
 */
#include "app/ui/FullDiskAccessHelp.h"

#include "app/support/RecordingUiPorts.h"
#include "support/RecordingLogger.h"

#include <gtest/gtest.h>

#include <memory>

namespace tolvane::app {
namespace {

TEST(FullDiskAccessHelpTest, TriesTheLinksThroughTheUrlOpener) {
  test::RecordingUrlOpener opener;
  opener.result = false;
  auto logger = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(logger, [&] {
    openFullDiskAccessSettings(opener, {"https://help.example/privileges", "https://help.example/other"});
  });
  ASSERT_EQ(opener.opened.size(), 2u);
  EXPECT_EQ(opener.opened[0], QUrl(QStringLiteral("https://help.example/privileges")));
  EXPECT_EQ(opener.opened[1], QUrl(QStringLiteral("https://help.example/other")));
  ASSERT_EQ(logger->lines().size(), 3u);
  // Two failed links give three lines, the summary last.
  EXPECT_EQ(logger->lines()[2].message, "All FDA deep-links failed. System Settings may not be reachable.");

  // This opener keeps its default answer, which counts as success, so the second link is not
  // tried.
  test::RecordingUrlOpener working;
  openFullDiskAccessSettings(working, {"https://help.example/privileges", "https://help.example/other"});
  EXPECT_EQ(working.opened.size(), 1u);
}

}  // namespace
}  // namespace tolvane::app
