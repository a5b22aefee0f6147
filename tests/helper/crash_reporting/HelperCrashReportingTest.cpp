/*
 * Runs the helper's crash reporting through a real crash and the start that follows it, then
 * checks the two conditions that keep it off. The record on disk under the data directory links
 * the two starts, while a recording transport stands in for the network. Whether the recorder is
 * armed is state of the whole process, so the first test stops its service before it ends.
 */
#include "helper/HelperCrashReporting.h"
#include "observability/CrashRecorder.h"
#include "support/RecordingTelemetryClients.h"

#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::helper {
namespace {

namespace fs = std::filesystem;

HelperCrashReportingSetup setupFor(const test::TempDir& data, bool consent,
                                   std::shared_ptr<HttpTransport> transport) {
  HelperCrashReportingSetup setup;
  // The host and the trailing 9 return in the request address expected below, `/api/9/events`.
  setup.dsn = "https://key@crash.example/9";
  setup.dataDirectory = data.path();
  setup.consent = consent;
  setup.transport = std::move(transport);
  return setup;
}

// The helper aborts after its start-up wiring ran; the record it leaves is sent by the next start.
TEST(HelperCrashReporting, CrashRecordedWithConsentAndSentByTheNextStart) {
  test::TempDir data("h6-telemetry-helper");
  // The crash happens in a forked child, so the abort ends that process and the test can inspect
  // what it left on disk.
  const pid_t child = ::fork();
  if (child == 0) {
    (void)startHelperCrashReporting(setupFor(data, true, std::make_shared<RecordingHttpTransport>()), false);
    std::abort();
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child must still die of the signal after the record is written; a normal exit would mean
  // the crash was swallowed.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const auto records = CrashRecorder::pendingRecords(data / "crashes");
  ASSERT_EQ(records.size(), 1u);
  const auto record = CrashRecord::parse(test::readFile(records[0]));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->program, "TolvaneHelper");
  EXPECT_EQ(record->type, "SIGABRT");

  // A fresh transport, so the single request counted below can come only from this second start.
  auto transport = std::make_shared<RecordingHttpTransport>();
  const auto service = startHelperCrashReporting(setupFor(data, true, transport), false);
  ASSERT_TRUE(service);
  const auto requests = transport->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, "https://crash.example/api/9/events");
  const auto event = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(event["tags"]["interface"], "helper");
  EXPECT_EQ(event["contexts"]["crash"]["program"], "TolvaneHelper");
  // A sent record is removed, otherwise every later start would report the same crash again.
  EXPECT_TRUE(CrashRecorder::pendingRecords(data / "crashes").empty());
  EXPECT_TRUE(CrashRecorder::isArmed());
  service->stop();
  EXPECT_FALSE(CrashRecorder::isArmed());
}

TEST(HelperCrashReporting, NothingStartsWithoutConsentOrWithoutAKey) {
  test::TempDir data("h6-telemetry-helper");
  // A record already waits on disk, so an empty request list proves that sending was held back,
  // not that there was nothing to send.
  test::writeFile(data / "crashes" / "TolvaneHelper-1-2.crash", "type: SIGSEGV\nbacktrace:\n");
  auto transport = std::make_shared<RecordingHttpTransport>();
  EXPECT_FALSE(startHelperCrashReporting(setupFor(data, false, transport), false));
  // Consent is given here, which leaves the empty DSN as the only reason not to start.
  auto keyless = setupFor(data, true, transport);
  keyless.dsn.clear();
  EXPECT_FALSE(startHelperCrashReporting(keyless, false));
  EXPECT_TRUE(transport->requests().empty());
  EXPECT_FALSE(CrashRecorder::isArmed());
  // The unsent record is kept, not discarded.
  EXPECT_EQ(CrashRecorder::pendingRecords(data / "crashes").size(), 1u);
}

}  // namespace
}  // namespace tolvane::helper
