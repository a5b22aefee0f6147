#include "observability/Log.h"
#include "support/RecordingLogger.h"
#include "observability/backends/CrashReportClient.h"
#include "observability/backends/RemoteLogSinks.h"
#include "observability/backends/TelemetrySender.h"

#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// A network that holds every post until the test opens the gate, and keeps the bodies it saw.
class GatedTransport final : public HttpTransport {
 public:
  bool postJson(const std::string&, const std::vector<std::string>&, const std::string& body) override {
    std::unique_lock lock(mutex_);
    started_.push_back(body);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    return true;
  }
  void open() {
    {
      std::lock_guard guard(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Waits until `count` posts reached the network.
  bool waitForStarted(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return started_.size() >= count; });
  }
  [[nodiscard]] std::vector<std::string> started() const {
    std::lock_guard guard(mutex_);
    return started_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<std::string> started_;
};

// Opens the gate however the test ends, so no sender thread stays parked on it.
struct GateOpener {
  std::shared_ptr<GatedTransport> gate;
  ~GateOpener() { gate->open(); }
};

TEST(TelemetrySender, PostsOnItsOwnThreadAndFlushWaitsForThem) {
  auto gate = std::make_shared<GatedTransport>();
  GateOpener opener{gate};
  TelemetrySender sender(gate);
  // The network is blocked: queuing still returns at once (the test would hang here otherwise).
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sender.postJson("http://x/", {}, std::to_string(i)));
  ASSERT_TRUE(gate->waitForStarted(1));
  EXPECT_FALSE(sender.flush(50ms)) << "nothing can be delivered while the network is blocked";
  gate->open();
  EXPECT_TRUE(sender.flush(10s));
  EXPECT_EQ(gate->started(), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(sender.droppedCount(), 0u);
}

TEST(TelemetrySender, FullQueueDropsTheOldestAndCountsAndLogsPrivately) {
  auto gate = std::make_shared<GatedTransport>();
  GateOpener opener{gate};
  auto logger = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(logger, [&] {
    TelemetrySender sender(gate, 3);
    std::vector<std::pair<std::string, bool>> completions;
    std::mutex completionMutex;
    auto post = [&](const std::string& body) {
      sender.postJsonThen("http://x/", {}, body, [&, body](bool delivered) {
        std::lock_guard guard(completionMutex);
        completions.emplace_back(body, delivered);
      });
    };
    post("in-flight");
    ASSERT_TRUE(gate->waitForStarted(1));
    for (const char* body : {"a", "b", "c", "d", "e"}) post(body);
    EXPECT_EQ(sender.droppedCount(), 2u);
    {
      std::lock_guard guard(completionMutex);
      EXPECT_EQ(completions, (std::vector<std::pair<std::string, bool>>{{"a", false}, {"b", false}}));
    }
    gate->open();
    EXPECT_TRUE(sender.flush(10s));
    EXPECT_EQ(gate->started(), (std::vector<std::string>{"in-flight", "c", "d", "e"}));
    std::lock_guard guard(completionMutex);
    EXPECT_EQ(completions.size(), 6u);
  });
  const auto lines = logger->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().message, "Telemetry queue full: dropped the oldest post (1 dropped so far)");
  for (const auto& line : lines) EXPECT_EQ(line.privacy, LogPrivacy::private_) << line.message;
}

TEST(TelemetrySender, DestroyingDoesNotWaitForABlockedPost) {
  auto gate = std::make_shared<GatedTransport>();
  GateOpener opener{gate};
  bool queuedDelivered = true;
  {
    TelemetrySender sender(gate);
    sender.postJson("http://x/", {}, "stuck");
    ASSERT_TRUE(gate->waitForStarted(1));
    sender.postJsonThen("http://x/", {}, "queued", [&](bool delivered) { queuedDelivered = delivered; });
  }
  EXPECT_FALSE(queuedDelivered) << "what was still queued is given up, and its owner told so";
}

// The real chain a log line takes in the programs: the crash-report sink, the client, the sender
// and libcurl, against an endpoint that accepts connections and never answers.
TEST(TelemetrySender, SilentEndpointNeitherStallsALoggingCallerNorTheExitFlush) {
  test::LoopbackHttpServer silent(test::LoopbackHttpServer::Mode::silent);
  auto sender = std::make_shared<TelemetrySender>(std::make_shared<CurlHttpTransport>(std::chrono::seconds(30)), 8);
  auto client = std::make_shared<HttpCrashReportClient>(sender);
  CrashReportOptions options;
  options.dsn = "http://key@127.0.0.1:" + std::to_string(silent.port()) + "/1";
  client->start(options);
  ASSERT_TRUE(client->isStarted());
  const LoggerPtr sink = CrashReportLoggerSink::make(client);

  sink->warning("line 0");
  ASSERT_TRUE(silent.waitFor(1)) << "the first line is on the wire, and will get no answer";

  // A caller that logs under its own lock, as components do.
  std::mutex componentLock;
  const auto started = std::chrono::steady_clock::now();
  {
    std::lock_guard guard(componentLock);
    for (int i = 1; i < 50; ++i) sink->warning("line " + std::to_string(i));
  }
  // A synchronous post would have waited 30 s for the first of these lines alone.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(sender->droppedCount(), 49u - 8u) << "eight queued behind the one on the wire, the rest dropped";

  const auto flushStarted = std::chrono::steady_clock::now();
  EXPECT_FALSE(sender->flush(200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - flushStarted, 5s);
  client->close();
}

}  // namespace
}  // namespace tolvane
