/*
 * Follows an update feed from XML text to the verdict of an update check. The parser cases hand
 * strings straight to parseAppcastFeed, while the fixture cases write a file, fetch it through
 * CurlHttpTransport and let an UpdaterController at version 0.2.0 judge it. The last case replaces
 * libcurl with a recording transport, so it needs neither file nor network. The fixture runs its
 * executor by hand, so a check has to finish inside the call that started it.
 */
#include "app/system/AppcastFeed.h"

#include "async/ManualExecutor.h"
#include "support/FileText.h"
#include "support/RecordingTelemetryClients.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane::app {
namespace {

using Kind = UpdateCheckResult::Kind;

// Declares the tv prefix that item() relies on. The raw string opens directly with the XML
// declaration, because XML allows nothing before it, not even a newline. Empty `items` gives a
// valid channel without entries.
std::string feed(const std::string& items) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:tv="https://updates.example/xmlns">
  <channel>
    <title>Tolvane</title>
)" + items + R"(
  </channel>
</rss>
)";
}

// The build number is 99 in every item, so a parser that took tv:version for the version would
// fail the comparisons. An empty `channel` leaves the element out, which the parser reports as
// nullopt.
std::string item(const std::string& version, const std::string& channel = {}) {
  return "<item><title>Tolvane " + version + "</title><link>https://updates.example/" + version +
         "</link><tv:shortVersionString>" + version + "</tv:shortVersionString><tv:version>99</tv:version>" +
         (channel.empty() ? "" : "<tv:channel>" + channel + "</tv:channel>") + "</item>";
}

TEST(AppcastFeedTest, ReadsItemsByLocalNames) {
  // The third item has neither a version element nor a link, so both must come from elsewhere. The
  // fourth uses a plain, unprefixed version element.
  const auto items = parseAppcastFeed(feed(
      item("0.2.0") + item("0.3.0-beta1", "beta") +
      R"(<item><title>From the enclosure</title><tv:releaseNotesLink>https://updates.example/notes</tv:releaseNotesLink>
         <enclosure url="https://updates.example/t.tar" tv:version="7" tv:shortVersionString="0.2.1" length="1"/></item>
         <item><title>Unsafe link</title><link>file:///etc/passwd</link><version>0.2.2</version></item>)"));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], (AppcastItem{"Tolvane 0.2.0", "0.2.0", std::nullopt, "https://updates.example/0.2.0"}));
  EXPECT_EQ(items[1], (AppcastItem{"Tolvane 0.3.0-beta1", "0.3.0-beta1", "beta", "https://updates.example/0.3.0-beta1"}));
  // The short version attribute wins over the "7" beside it, and the release notes stand in for
  // the absent link rather than the enclosure's url.
  EXPECT_EQ(items[2], (AppcastItem{"From the enclosure", "0.2.1", std::nullopt, "https://updates.example/notes"}));
  // A file link is blanked, but the item itself stays in the list.
  EXPECT_EQ(items[3], (AppcastItem{"Unsafe link", "0.2.2", std::nullopt, ""}));
}

TEST(AppcastFeedTest, RefusesWhatIsNoFeed) {
  // A single item without a version fails the whole feed, whereas a channel with no items at all
  // is accepted below.
  EXPECT_THROW((void)parseAppcastFeed("<rss><channel><item><title>x</title></channel></rss>"), std::runtime_error);
  EXPECT_THROW((void)parseAppcastFeed("{\"version\": \"1.0\"}"), std::runtime_error);
  EXPECT_THROW((void)parseAppcastFeed("<html><body>Not found</body></html>"), std::runtime_error);
  EXPECT_THROW((void)parseAppcastFeed(""), std::runtime_error);
  EXPECT_TRUE(parseAppcastFeed(feed("")).empty());
}

// The whole road: the feed file fetched by libcurl through file://, checked by the controller.
class AppcastFeedFixtureTest : public ::testing::Test {
 protected:
  UpdateCheckResult check(const std::string& name, const std::string& content, bool beta = false) {
    const auto path = dir.path() / name;
    test::writeFile(path, content);
    return checkUrl("file://" + path.string(), beta);
  }
  UpdateCheckResult checkUrl(const std::string& url, bool beta = false) {
    auto controller = UpdaterController::make(
        executor, url, appcastFeedReader(std::make_shared<CurlHttpTransport>()), [beta] { return beta; }, "0.2.0");
    auto task = async::start(executor, [&] { return controller->checkForUpdates(); });
    executor.runUntilIdle();
    // EXPECT rather than ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(task.isReady());
    // A check that left no result becomes a failure with its own text, so the caller's comparison
    // fails readably.
    return controller->lastResult.get().value_or(UpdateCheckResult{Kind::failed, {}, {}, "no result"});
  }

  test::TempDir dir;
  async::ManualExecutor executor;
};

TEST_F(AppcastFeedFixtureTest, NewerSameOlderAndGarbledFeeds) {
  if (!CurlHttpTransport::isAvailable()) GTEST_SKIP() << "libcurl is not installed";
  // The newest version sits in the middle, so picking the first or the last item would not pass.
  EXPECT_EQ(check("newer.xml", feed(item("0.1.0") + item("0.3.0") + item("0.2.5"))),
            (UpdateCheckResult{Kind::available, "0.3.0", "https://updates.example/0.3.0", {}}));
  EXPECT_EQ(check("same.xml", feed(item("0.2.0") + item("0.1.0"))), (UpdateCheckResult{Kind::upToDate, "0.2.0", {}, {}}));
  // The result names 0.2.0, the running version, although the feed offers nothing above 0.1.9.
  EXPECT_EQ(check("older.xml", feed(item("0.1.9"))), (UpdateCheckResult{Kind::upToDate, "0.2.0", {}, {}}));
  // A beta only for those who asked for it.
  const std::string withBeta = feed(item("0.2.0") + item("0.4.0-beta1", "beta"));
  EXPECT_EQ(check("beta.xml", withBeta).kind, Kind::upToDate);
  EXPECT_EQ(check("beta.xml", withBeta, /*beta=*/true),
            (UpdateCheckResult{Kind::available, "0.4.0-beta1", "https://updates.example/0.4.0-beta1", {}}));

  // The match is anchored at position 0 and leaves the rest of the message open.
  const auto garbled = check("garbled.xml", "<rss><channel><item>\x01\x02</channel>");
  EXPECT_EQ(garbled.kind, Kind::failed);
  EXPECT_EQ(garbled.failure.rfind("the update feed is not XML", 0), 0u) << garbled.failure;

  const auto missing = checkUrl("file://" + (dir.path() / "missing.xml").string());
  EXPECT_EQ(missing.kind, Kind::failed);
  EXPECT_FALSE(missing.failure.empty());
}

TEST_F(AppcastFeedFixtureTest, OnlyHttpsAndLocalFilesAreFetched) {
  if (!CurlHttpTransport::isAvailable()) GTEST_SKIP() << "libcurl is not installed";
  CurlHttpTransport transport;
  // Code 1 means libcurl refused the scheme before connecting, so no server has to listen; a
  // refused connection would give another code.
  for (const char* url : {"http://127.0.0.1:9/feed.xml", "ftp://127.0.0.1/feed.xml", "dict://127.0.0.1/x"}) {
    const HttpDocument document = transport.get(url);
    EXPECT_FALSE(document.body) << url;
    // libcurl's "unsupported protocol".
    EXPECT_EQ(document.failure, "transfer failed (libcurl code 1)") << url;
  }
}

TEST(RecordingHttpTransportTest, AnswersFetchesFromItsDocuments) {
  RecordingHttpTransport transport;
  transport.documents["https://updates.example/feed.xml"] = feed(item("0.3.0"));
  // The transport lives on the stack, so the shared pointer gets a deleter that does nothing.
  const auto read = appcastFeedReader(std::shared_ptr<HttpTransport>(&transport, [](HttpTransport*) {}));
  EXPECT_EQ(read("https://updates.example/feed.xml").size(), 1u);
  try {
    (void)read("https://updates.example/other.xml");
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "no document for https://updates.example/other.xml");
  }
  // The failed fetch is recorded too, in call order.
  EXPECT_EQ(transport.fetched(),
            (std::vector<std::string>{"https://updates.example/feed.xml", "https://updates.example/other.xml"}));
}

}  // namespace
}  // namespace tolvane::app
