/*
 * Forks children that set up crash reporting and then die in a chosen way, and checks what they
 * leave on disk and what a later client does with it. crashChild reaps the child, expectKilledBy
 * decodes its wait status, and beyond that status only the crash directory passes from the dead
 * child to the test. There CrashRecorder::pendingRecords finds the files, which are either read
 * with CrashRecord::parse or sent by a client's start through its transport and then removed. The
 * last two tests need no crash and write the record text by hand.
 */
#include "observability/CrashRecorder.h"
#include "observability/backends/CrashReportClient.h"
#include "observability/backends/CrashReportService.h"
#include "support/RecordingTelemetryClients.h"
#include "observability/backends/TelemetrySender.h"

#include "support/FileText.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr const char* kDSN = "https://key@crash.example/7";

// segv and fault both end in SIGSEGV: raise() sends the signal with no memory access behind it,
// while fault really writes through a null pointer, so only fault has an address in its expected
// message.
enum class Crash { abort, segv, fault, uncaughtException, terminateWithoutException };

// The crashing child and the client that later reads its records must be given the same directory.
// The program name also starts the record's file name, here "tolvane-test-".
CrashRecorderSettings settingsFor(const fs::path& directory) { return {directory, "tolvane-test", "9.8.7"}; }

// Runs the program's crash-report set-up in a child with the given consent, then crashes it the
// given way. Returns the child's wait status.
int crashChild(const fs::path& directory, bool consent, Crash crash, bool closeFirst = false) {
  const pid_t child = ::fork();
  if (child != 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  }
  // Requests recorded by this transport live in the child's memory and vanish with it, so the
  // parent can only judge the child by its status and its files.
  auto client = std::make_shared<HttpCrashReportClient>(std::make_shared<RecordingHttpTransport>(),
                                                        settingsFor(directory));
  CrashReportService service(client, kDSN);
  service.configure(consent, "production", "", {});
  if (closeFirst) service.stop();
  switch (crash) {
    case Crash::abort: std::abort();
    // Should the child survive the signal, break leads to _exit(0), a status expectKilledBy
    // rejects. _exit also keeps this forked copy of the test runner from running its exit
    // handlers.
    case Crash::segv: ::raise(SIGSEGV); break;
    case Crash::fault: {
      // The outer volatile makes the pointer be loaded at run time instead of being known as null,
      // and the inner one keeps the store; without them the compiler could drop or replace the
      // write.
      volatile int* volatile nowhere = nullptr;
      *nowhere = 1;
      break;
    }
    case Crash::uncaughtException:
      // Caught here because the forked child still has GoogleTest's frames above it, which would
      // otherwise catch the exception. Calling std::terminate inside the handler keeps the
      // exception current, so its type and text can still be found. The newline in the text must
      // come out as a space, since a record holds one field per line.
      try {
        throw std::out_of_range("volume index 7\nis out of range");
      } catch (...) {
        std::terminate();
      }
    case Crash::terminateWithoutException: std::terminate();
  }
  ::_exit(0);
}

// signal is what the wait status must show; type, message and kind are what the record must say.
// They part ways in the exception cases: std::terminate ends in abort, so the signal is SIGABRT
// while the type is std::out_of_range or std::terminate.
struct CrashCase {
  const char* name;
  Crash crash;
  int signal;
  const char* type;
  const char* message;
  const char* kind;
};

const CrashCase kCrashCases[] = {
    {.name = "abort",
     .crash = Crash::abort,
     .signal = SIGABRT,
     .type = "SIGABRT",
     .message = "Aborted",
     .kind = "signal"},
    {.name = "raised SIGSEGV",
     .crash = Crash::segv,
     .signal = SIGSEGV,
     .type = "SIGSEGV",
     .message = "Segmentation fault",
     .kind = "signal"},
    {.name = "null write",
     .crash = Crash::fault,
     .signal = SIGSEGV,
     .type = "SIGSEGV",
     .message = "Segmentation fault at 0x0",
     .kind = "signal"},
    {.name = "uncaught exception",
     .crash = Crash::uncaughtException,
     .signal = SIGABRT,
     .type = "std::out_of_range",
     .message = "volume index 7 is out of range",
     .kind = "exception"},
    {.name = "terminate without exception",
     .crash = Crash::terminateWithoutException,
     .signal = SIGABRT,
     .type = "std::terminate",
     .message = "terminate called without an active exception",
     .kind = "exception"},
};

// The signal still ends the process. Under AddressSanitizer its own SIGSEGV handler, put back
// after ours wrote the record, reports and exits instead.
void expectKilledBy(int status, int signal, const char* name) {
  if (kAddressSanitizer && signal == SIGSEGV && WIFEXITED(status)) {
    EXPECT_NE(WEXITSTATUS(status), 0) << name;
    return;
  }
  // A failed ASSERT leaves only this helper, so the calling test goes on to its next check.
  // WTERMSIG means something only once WIFSIGNALED holds.
  ASSERT_TRUE(WIFSIGNALED(status)) << name << ": status " << status;
  EXPECT_EQ(WTERMSIG(status), signal) << name;
}

TEST(CrashRecorder, WithConsentACrashLeavesOneRecordAndStillKills) {
  for (const auto& crashCase : kCrashCases) {
    if (kAddressSanitizer && crashCase.crash == Crash::fault) continue;  // reported by the sanitizer itself
    test::TempDir data("h6-telemetry-crash");
    const fs::path directory = data / "crashes";
    expectKilledBy(crashChild(directory, true, crashCase.crash), crashCase.signal, crashCase.name);

    const auto records = CrashRecorder::pendingRecords(directory);
    // An uncaught exception also ends in SIGABRT, so one crash could be noted twice; exactly one
    // record may remain, and it must name the exception.
    ASSERT_EQ(records.size(), 1u) << crashCase.name;
    EXPECT_EQ(records[0].filename().string().rfind("tolvane-test-", 0), 0u) << records[0];
    // The record may be read and written by its owner alone (0600), and the directory is closed to
    // everyone else (0700).
    EXPECT_EQ(fs::status(records[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(directory).permissions() & fs::perms::all, fs::perms::owner_all);
    const auto record = CrashRecord::parse(test::readFile(records[0]));
    ASSERT_TRUE(record) << crashCase.name;
    EXPECT_EQ(record->program, "tolvane-test");
    EXPECT_EQ(record->version, "9.8.7");
    EXPECT_EQ(record->kind, crashCase.kind) << crashCase.name;
    EXPECT_EQ(record->type, crashCase.type) << crashCase.name;
    EXPECT_EQ(record->message, crashCase.message) << crashCase.name;
    EXPECT_GT(record->pid, 0);
    EXPECT_GT(record->time, 1'600'000'000);
    EXPECT_GE(record->backtrace.size(), 2u) << crashCase.name;
  }
}

TEST(CrashRecorder, WithoutConsentOrAfterCloseNothingIsWritten) {
  for (const auto& crashCase : kCrashCases) {
    if (kAddressSanitizer && crashCase.crash == Crash::fault) continue;
    // One flag drives both arguments: false gives a child without consent that is not stopped,
    // true gives a child with consent whose service is stopped before the crash.
    for (const bool closeFirst : {false, true}) {
      test::TempDir data("h6-telemetry-crash");
      const fs::path directory = data / "crashes";
      expectKilledBy(crashChild(directory, /*consent=*/closeFirst, crashCase.crash, closeFirst), crashCase.signal,
                     crashCase.name);
      // The test never creates this directory, so pendingRecords has to return an empty list even
      // where it does not exist.
      EXPECT_TRUE(CrashRecorder::pendingRecords(directory).empty()) << crashCase.name << " closeFirst=" << closeFirst;
    }
  }
}

CrashReportOptions startOptions() {
  CrashReportOptions options;
  options.dsn = kDSN;
  options.environment = "production";
  // The test process itself is not to be armed.
  options.reportUncaughtExceptions = false;
  options.initialScope = [](CrashReportScope& scope) { scope.setTag("interface", "cli"); };
  return options;
}

TEST(CrashRecorder, NextStartSendsPendingRecordsAndRemovesThemOnceDelivered) {
  test::TempDir data("h6-telemetry-crash");
  const fs::path directory = data / "crashes";
  expectKilledBy(crashChild(directory, true, Crash::abort), SIGABRT, "abort");
  ASSERT_EQ(CrashRecorder::pendingRecords(directory).size(), 1u);

  // The service does not take it: the record stays for the next start.
  auto refusing = std::make_shared<RecordingHttpTransport>();
  refusing->answer = false;
  // The temporary client is destroyed at the end of this statement, so neither the refused send
  // nor the client's end may delete the record.
  HttpCrashReportClient(refusing, settingsFor(directory)).start(startOptions());
  EXPECT_EQ(refusing->requests().size(), 1u);
  ASSERT_EQ(CrashRecorder::pendingRecords(directory).size(), 1u);

  auto transport = std::make_shared<RecordingHttpTransport>();
  HttpCrashReportClient client(transport, settingsFor(directory));
  client.start(startOptions());
  const auto requests = transport->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].url, "https://crash.example/api/7/events");
  const auto event = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(event["error_type"], "SIGABRT");
  EXPECT_EQ(event["message"], "Aborted");
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["environment"], "production");
  EXPECT_EQ(event["tags"], (nlohmann::json{{"error_type", "SIGABRT"}, {"interface", "cli"}}));
  EXPECT_EQ(event["contexts"]["crash"]["program"], "tolvane-test");
  EXPECT_EQ(event["contexts"]["crash"]["version"], "9.8.7");
  EXPECT_EQ(event["contexts"]["crash"]["kind"], "signal");
  EXPECT_FALSE(event["contexts"]["crash"]["backtrace"].empty());
  EXPECT_TRUE(CrashRecorder::pendingRecords(directory).empty());
  EXPECT_FALSE(CrashRecorder::isArmed());
}

// Records wait for the next start with consent; once consent is withdrawn they are deleted unsent:
// at a start without it, and when the user withdraws it while a client runs.
TEST(CrashRecorder, AWithdrawnConsentDeletesThePendingRecordsUnsent) {
  test::TempDir data("h6-telemetry-crash");
  const fs::path directory = data / "crashes";
  expectKilledBy(crashChild(directory, true, Crash::abort), SIGABRT, "abort");
  ASSERT_EQ(CrashRecorder::pendingRecords(directory).size(), 1u);
  std::ofstream(directory / "notes.txt") << "not a record";

  auto transport = std::make_shared<RecordingHttpTransport>();
  CrashReportService withoutConsent(std::make_shared<HttpCrashReportClient>(transport, settingsFor(directory)), kDSN);
  withoutConsent.configure(false, "production", "", {});
  EXPECT_TRUE(transport->requests().empty());
  EXPECT_TRUE(CrashRecorder::pendingRecords(directory).empty());
  EXPECT_TRUE(fs::exists(directory / "notes.txt"));

  // Started with consent, the service does not take the record yet; then the user withdraws.
  expectKilledBy(crashChild(directory, true, Crash::abort), SIGABRT, "abort");
  ASSERT_EQ(CrashRecorder::pendingRecords(directory).size(), 1u);
  auto refusing = std::make_shared<RecordingHttpTransport>();
  refusing->answer = false;
  auto client = std::make_shared<HttpCrashReportClient>(refusing, settingsFor(directory));
  CrashReportService service(client, kDSN);
  // Started directly and not through configure, so that startOptions keeps the test process
  // unarmed. withdraw still reaches this client because the service holds the same object.
  client->start(startOptions());
  ASSERT_EQ(CrashRecorder::pendingRecords(directory).size(), 1u);
  service.withdraw();
  EXPECT_FALSE(client->isStarted());
  EXPECT_TRUE(CrashRecorder::pendingRecords(directory).empty());
}

TEST(CrashRecorder, NextStartOverHttpThroughTheSender) {
  test::TempDir data("h6-telemetry-crash");
  const fs::path directory = data / "crashes";
  expectKilledBy(crashChild(directory, true, Crash::uncaughtException), SIGABRT, "exception");
  test::LoopbackHttpServer server;
  auto sender = std::make_shared<TelemetrySender>(std::make_shared<CurlHttpTransport>());
  HttpCrashReportClient client(sender, settingsFor(directory));
  CrashReportOptions options = startOptions();
  options.dsn = "http://key@127.0.0.1:" + std::to_string(server.port()) + "/3";
  client.start(options);
  // start may return before the sender has posted anything, so the request and the removal of the
  // record can be checked only after the flush.
  ASSERT_TRUE(sender->flush(10s));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("POST /api/3/events HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find(R"("error_type":"std::out_of_range")"), std::string::npos) << requests[0];
  EXPECT_TRUE(CrashRecorder::pendingRecords(directory).empty());
}

TEST(CrashRecorder, UnreadableAndSurplusRecordsAreRemovedUnsent) {
  test::TempDir data("h6-telemetry-crash");
  const fs::path directory = data / "crashes";
  fs::create_directories(directory);
  const std::string record = "program: tolvane\nversion: 1\npid: 5\ntime: 7\nkind: signal\ntype: SIGBUS\nmessage: Bus error\nbacktrace:\n";
  for (std::size_t i = 0; i < HttpCrashReportClient::kPendingRecordLimit + 2; ++i) {
    std::ofstream(directory / ("tolvane-" + std::to_string(100 + i) + ".crash")) << record;
  }
  std::ofstream(directory / "tolvane-999.crash") << "program: tolvane\nversion: 1\n";  // died before its type
  std::ofstream(directory / "notes.txt") << "not a record";
  auto transport = std::make_shared<RecordingHttpTransport>();
  HttpCrashReportClient(transport, settingsFor(directory)).start(startOptions());
  // The unreadable file is written last and has the highest number, and it still uses up one place
  // within the limit. With a limit of 10 there would be 12 good records and the bad one: the three
  // surplus ones go unsent, and of the ten left nine are sent.
  EXPECT_EQ(transport->requests().size(), HttpCrashReportClient::kPendingRecordLimit - 1);
  EXPECT_TRUE(CrashRecorder::pendingRecords(directory).empty());
  EXPECT_TRUE(fs::exists(directory / "notes.txt"));
}

TEST(CrashRecord, Parse) {
  // The message holds a ": " of its own, so a line must be split at the first one only: "message:
  // a: b" gives "a: b".
  const auto full = CrashRecord::parse(
      "program: tolvane\nversion: 0.1.0\npid: 42\ntime: 1700000000\nkind: exception\ntype: std::runtime_error\n"
      "message: a: b\nbacktrace:\n./tolvane(+0x1234)[0x5555]\n/lib/libc.so.6(abort+0x1)[0x7f]\n");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pid, 42);
  EXPECT_EQ(full->time, 1700000000);
  EXPECT_EQ(full->type, "std::runtime_error");
  EXPECT_EQ(full->message, "a: b");
  EXPECT_EQ(full->backtrace, (std::vector<std::string>{"./tolvane(+0x1234)[0x5555]", "/lib/libc.so.6(abort+0x1)[0x7f]"}));
  EXPECT_FALSE(CrashRecord::parse(""));
  EXPECT_FALSE(CrashRecord::parse("program: tolvane\nversion: 1\n"));
  // A backtrace line that looks like a key stays a frame.
  const auto framed = CrashRecord::parse("type: SIGILL\nbacktrace:\ntype: not a type\n");
  // This text has no program, pid or time, so the type alone is enough for a record to count as
  // readable.
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->type, "SIGILL");
  EXPECT_EQ(framed->backtrace.size(), 1u);
}

}  // namespace
}  // namespace tolvane
