/*
 * Tests the logging classes from single lines up to the shared logger that components use. A line
 * carries severity, message, privacy, tag and attributes; the sinks format it, CompositeLogger
 * passes it on to several sinks, and Log holds the logger that is current for the process. Writers
 * passed in as lambdas and RecordingLogger catch the output in memory, so no terminal or log file
 * is needed. Tests that change the shared logger do so inside Log::withSwappedSharedLog, which
 * puts the previous one back and keeps the tests independent of each other.
 */
#include "observability/CompositeLogger.h"
#include "observability/FileLogger.h"
#include "observability/Log.h"
#include "support/RecordingLogger.h"
#include "observability/StderrLogger.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

TEST(LogSeverityTest, RawValuesAndOrder) {
  // Raw values 0 to 4 are valid. A value outside that range gives nullopt and is not moved to the
  // nearest severity.
  EXPECT_EQ(logSeverityFromRaw(0), LogSeverity::debug);
  EXPECT_EQ(logSeverityFromRaw(4), LogSeverity::fatal);
  EXPECT_EQ(logSeverityFromRaw(5), std::nullopt);
  EXPECT_EQ(logSeverityFromRaw(-1), std::nullopt);
  EXPECT_GT(LogSeverity::warning, LogSeverity::info);
  for (int raw = 0; raw < 4; ++raw) EXPECT_LT(*logSeverityFromRaw(raw), LogSeverity::fatal);
}

TEST(AttributeSuffixTest, SortedPlainDescriptions) {
  EXPECT_EQ(attributeSuffix({}), "");
  EXPECT_EQ(attributeSuffix({{"b", 2}, {"a", 1}}), " attributes={a=1, b=2}");
  // Keys are compared letter by letter, not kept in the order given: "path" comes before "pid"
  // because a sorts before i.
  EXPECT_EQ(attributeSuffix({{"pid", 42}, {"path", "/Volumes/A"}}), " attributes={path=/Volumes/A, pid=42}");
  // The size is the largest 64-bit unsigned value. Held as a signed integer it would print as -1,
  // and as a double it would lose digits, so the attribute has to keep its unsigned type.
  EXPECT_EQ(attributeSuffix({{"ok", true}, {"ratio", 0.5}, {"size", std::uint64_t{18446744073709551615u}},
                             {"delta", -3}}),
            " attributes={delta=-3, ok=true, ratio=0.5, size=18446744073709551615}");
}

// One table for both local sinks: which lines survive a threshold, and what each writes.
TEST(LocalSinkLineTest, SeverityThresholdPrivacyGiveLine) {
  constexpr auto kPublic = LogPrivacy::public_;
  constexpr auto kPrivate = LogPrivacy::private_;
  const Seconds now = std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + 9h + 26min + 53s;
  // The threshold belongs to the stderr sink alone; the file line is the same whatever its value.
  // An empty optional means that the sink writes nothing for this case.
  struct Case {
    LogSeverity severity;
    LogSeverity threshold;
    LogPrivacy privacy;
    std::optional<std::string> tag;
    LogAttributes attributes;
    std::optional<std::string> stderrLine;
    std::optional<std::string> fileLine;
  };
  // Debug never reaches the file, even with a debug threshold, while info at a warning threshold
  // is in the file but not on stderr. The [PRIVATE] mark appears in the file only. On stderr, info
  // and debug have no prefix and fatal is shown as ERROR; the file keeps FATAL apart.
  const std::vector<Case> cases = {
      {.severity = LogSeverity::debug,
       .threshold = LogSeverity::debug,
       .privacy = kPublic,
       .tag = std::nullopt,
       .attributes = {},
       .stderrLine = "M\n",
       .fileLine = std::nullopt},
      {.severity = LogSeverity::debug,
       .threshold = LogSeverity::info,
       .privacy = kPublic,
       .tag = std::nullopt,
       .attributes = {},
       .stderrLine = std::nullopt,
       .fileLine = std::nullopt},
      {.severity = LogSeverity::info,
       .threshold = LogSeverity::debug,
       .privacy = kPublic,
       .tag = std::nullopt,
       .attributes = {},
       .stderrLine = "M\n",
       .fileLine = "2025-03-14T09:26:53Z [INFO] M\n"},
      {.severity = LogSeverity::info,
       .threshold = LogSeverity::warning,
       .privacy = kPublic,
       .tag = "T",
       .attributes = {},
       .stderrLine = std::nullopt,
       .fileLine = "2025-03-14T09:26:53Z [INFO] [T] M\n"},
      {.severity = LogSeverity::info,
       .threshold = LogSeverity::info,
       .privacy = kPrivate,
       .tag = "T",
       .attributes = {},
       .stderrLine = "[T] M\n",
       .fileLine = "2025-03-14T09:26:53Z [INFO] [PRIVATE] [T] M\n"},
      {.severity = LogSeverity::warning,
       .threshold = LogSeverity::warning,
       .privacy = kPublic,
       .tag = "AutoVolumeBackend",
       .attributes = {},
       .stderrLine = "WARN: [AutoVolumeBackend] M\n",
       .fileLine = "2025-03-14T09:26:53Z [WARN] [AutoVolumeBackend] M\n"},
      {.severity = LogSeverity::warning,
       .threshold = LogSeverity::error,
       .privacy = kPrivate,
       .tag = "T",
       .attributes = {},
       .stderrLine = std::nullopt,
       .fileLine = "2025-03-14T09:26:53Z [WARN] [PRIVATE] [T] M\n"},
      {.severity = LogSeverity::error,
       .threshold = LogSeverity::warning,
       .privacy = kPrivate,
       .tag = std::nullopt,
       .attributes = {{"b", 2}, {"a", 1}},
       .stderrLine = "ERROR: M attributes={a=1, b=2}\n",
       .fileLine = "2025-03-14T09:26:53Z [ERROR] [PRIVATE] M attributes={a=1, b=2}\n"},
      {.severity = LogSeverity::fatal,
       .threshold = LogSeverity::fatal,
       .privacy = kPublic,
       .tag = "T",
       .attributes = {},
       .stderrLine = "ERROR: [T] M\n",
       .fileLine = "2025-03-14T09:26:53Z [FATAL] [T] M\n"},
      {.severity = LogSeverity::fatal,
       .threshold = LogSeverity::debug,
       .privacy = kPrivate,
       .tag = std::nullopt,
       .attributes = {},
       .stderrLine = "ERROR: M\n",
       .fileLine = "2025-03-14T09:26:53Z [FATAL] [PRIVATE] M\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "severity " << static_cast<int>(c.severity) << " threshold "
                                      << static_cast<int>(c.threshold) << " private "
                                      << (c.privacy == kPrivate));
    std::vector<std::string> written;
    const StderrLogger sink(c.tag, c.threshold, [&](std::string_view line) { written.emplace_back(line); });
    sink.log(c.severity, "M", c.privacy, c.attributes);
    // A line below the threshold must not call the writer at all; a call with empty text would
    // leave one entry in `written` and fail.
    if (c.stderrLine) {
      EXPECT_EQ(written, std::vector<std::string>{*c.stderrLine});
    } else {
      EXPECT_TRUE(written.empty());
    }
    // format is static and takes the time as an argument, so the file's line can be checked
    // without opening a file or setting a clock.
    EXPECT_EQ(FileLogger::format(now, c.severity, "M", c.privacy, c.tag, c.attributes), c.fileLine);
  }
}

TEST(StderrLoggerTest, TaggingReplacesTheTagAndKeepsThresholdAndWriter) {
  std::vector<std::string> written;
  const StderrLogger sink(std::nullopt, LogSeverity::warning,
                          [&](std::string_view line) { written.emplace_back(line); });
  // The logger tagged "First" is a temporary that may be gone after this statement, so the second
  // copy needs its own hold on the threshold and the writer.
  const auto twice = sink.tagged("First")->tagged("Second");
  twice->info("dropped");
  twice->warning("kept");
  EXPECT_EQ(written, std::vector<std::string>{"WARN: [Second] kept\n"});
}

// Another program's output that a line carries (rclone's standard error on a failure) stays in the
// log file: the line is left off the terminal, or, when asked, points there instead.
TEST(StderrLoggerTest, AProgramsOutputStaysInTheLogFile) {
  // The stderrData value ends in a line feed and holds two in all, which makes two lines, not
  // three.
  const LogAttributes failure{{"exitCode", 1}, {"stderrData", "{\"level\":\"error\"}\nFailed to sync\n"}};
  // Without outputInLog the output is printed whole. With it, the flag decides: false drops the
  // whole line, message included, and true keeps the line but puts a line count and the log's path
  // in place of the output.
  struct Case {
    const char* name;
    std::optional<StderrLogger::OutputInLog> outputInLog;
    LogAttributes attributes;
    std::vector<std::string> written;
  };
  // The count comes from the text and its wording follows: "Failed to sync\n" gives "1 line", the
  // two-line value "2 lines". The last case has no line feed in its value, so it is printed in
  // full although its flag is false.
  const std::vector<Case> cases = {
      {.name = "no log file: printed whole",
       .outputInLog = std::nullopt,
       .attributes = failure,
       .written = {"ERROR: [R] failed attributes={exitCode=1, stderrData={\"level\":\"error\"}\nFailed to sync\n}\n"}},
      {.name = "left out",
       .outputInLog = StderrLogger::OutputInLog{false, "/d/tolvane.log"},
       .attributes = failure,
       .written = {}},
      {.name = "pointed to",
       .outputInLog = StderrLogger::OutputInLog{true, "/d/tolvane.log"},
       .attributes = failure,
       .written = {"ERROR: [R] failed attributes={exitCode=1, stderrData=(2 lines in /d/tolvane.log)}\n"}},
      {.name = "one line with its newline",
       .outputInLog = StderrLogger::OutputInLog{true, "/d/tolvane.log"},
       .attributes = {{"stderrData", "Failed to sync\n"}},
       .written = {"ERROR: [R] failed attributes={stderrData=(1 line in /d/tolvane.log)}\n"}},
      {.name = "single-line attributes are no output",
       .outputInLog = StderrLogger::OutputInLog{false, "/d/tolvane.log"},
       .attributes = {{"error", "permission denied"}},
       .written = {"ERROR: [R] failed attributes={error=permission denied}\n"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> written;
    const StderrLogger sink(std::nullopt, LogSeverity::warning,
                            [&](std::string_view line) { written.emplace_back(line); }, c.outputInLog);
    // Logging through a tagged copy also shows that tagged() carries outputInLog along; if it were
    // lost, the output would be printed whole in the later cases.
    sink.tagged("R")->error("failed", LogPrivacy::private_, c.attributes);
    EXPECT_EQ(written, c.written) << c.name;
  }
}

TEST(CompositeLoggerTest, EmptyCompositeIgnoresLinesAndStaysEmptyWhenTagged) {
  const CompositeLogger empty;
  empty.error("nowhere");
  // tagged() returns the general logger type, so the cast is needed to reach sinks(). It gives
  // null for another type, hence the assertion before the pointer is used.
  const auto tagged = std::dynamic_pointer_cast<const CompositeLogger>(empty.tagged("T"));
  ASSERT_NE(tagged, nullptr);
  EXPECT_TRUE(tagged->sinks().empty());
}

TEST(CompositeLoggerTest, ForwardsEverythingInOrderAndTagsEachSink) {
  // Both writers append to this one vector, so it records the order between sinks as well as the
  // text. It is declared before them because their lambdas refer to it.
  std::vector<std::string> order;
  auto first = std::make_shared<StderrLogger>(std::nullopt, LogSeverity::debug,
                                              [&](std::string_view line) { order.push_back("1:" + std::string(line)); });
  auto second = std::make_shared<StderrLogger>(std::nullopt, LogSeverity::debug,
                                               [&](std::string_view line) { order.push_back("2:" + std::string(line)); });
  auto recording = std::make_shared<RecordingLogger>();
  const CompositeLogger composite({first, second, recording});
  // The tag is put on the composite, yet it has to show up in each sink's own line. The recorder
  // sees message, tag and attributes as separate fields, where the stderr sinks show finished
  // text.
  composite.tagged("Tag")->log(LogSeverity::info, "m", LogPrivacy::private_, {{"k", "v"}});
  EXPECT_EQ(order, (std::vector<std::string>{"1:[Tag] m attributes={k=v}\n", "2:[Tag] m attributes={k=v}\n"}));
  // The privacy mark travels unchanged, so a remote sink behind a composite can refuse the line.
  EXPECT_EQ(recording->lines(), (std::vector<RecordingLogger::Line>{
                                    {LogSeverity::info, "m", LogPrivacy::private_, {{"k", "v"}}, "Tag"}}));
}

TEST(TagNameTest, BareNameWithoutScopesOrArguments) {
  EXPECT_EQ(tagName("TolvaneCore.AutoVolumeBackend"), "AutoVolumeBackend");
  EXPECT_EQ(tagName("tolvane::Outer::Inner"), "Inner");
  // The arguments have to go before the last separator is looked for. In "Module.Box<Module.Item>"
  // the last dot is inside the brackets, and cutting there first would give "Item>". The same
  // holds for the "::" in std::string below.
  EXPECT_EQ(tagName("Module.Box<Module.Item>"), "Box");
  EXPECT_EQ(tagName("tolvane::Cache<std::string, int>"), "Cache");
  EXPECT_EQ(tagName("Plain"), "Plain");
  // A name made of separators alone has no last part, so it comes back unchanged and not as an
  // empty tag.
  EXPECT_EQ(tagName(".."), "..");
}

class ClaimStoreLike : LoggerInjectable<ClaimStoreLike> {
 public:
  // Public so that the base class, which is given this type as its template argument, can read it.
  // The tag differs from the class name, which lets a test tell the two apart.
  static constexpr std::string_view kLogTag = "UnmountClaimStore";
  void work() const { log()->warning("claimed elsewhere"); }
};

TEST(LogTest, LinesBeforeInstallationGoNowhere) {
  Log::withSwappedSharedLog(std::make_shared<CompositeLogger>(), [] {
    // Fatal is a severity like the others: logging it returns to the caller and does not end the
    // process, so work() below still runs.
    Log::shared()->fatal("dropped");
    ClaimStoreLike().work();
  });
}

TEST(LogTest, InjectableComponentsLogThroughTheCurrentLoggerWithTheirTag) {
  auto recording = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(recording, [] { ClaimStoreLike().work(); });
  ASSERT_EQ(recording->lines().size(), 1u);
  EXPECT_EQ(recording->lines()[0].tag, "UnmountClaimStore");
  // Read anew at every use: after the swap ends the component no longer reaches this sink.
  ClaimStoreLike().work();
  EXPECT_EQ(recording->lines().size(), 1u);
}

TEST(LogTest, SwapRestoresThePreviousLoggerWhenTheBodyThrows) {
  const LoggerPtr before = Log::shared();
  auto swapped = std::make_shared<RecordingLogger>();
  // The body only throws, so without "-> int" its return type would be void. The explicit type
  // tests the restore on the path that returns a value.
  EXPECT_THROW(Log::withSwappedSharedLog(swapped,
                                         [&]() -> int {
                                           // EXPECT_EQ and not ASSERT_EQ, because a failing ASSERT
                                           // does a plain return, which does not compile in a
                                           // lambda returning int.
                                           EXPECT_EQ(Log::shared(), swapped);
                                           throw std::runtime_error("body failed");
                                         }),
               std::runtime_error);
  EXPECT_EQ(Log::shared(), before);
}

TEST(LogTest, SwapReturnsTheBodysResult) {
  EXPECT_EQ(Log::withSwappedSharedLog(std::make_shared<RecordingLogger>(), [] { return 7; }), 7);
}

TEST(LogTest, ConcurrentReadersSeeWholeLoggersWhileTheyAreReplaced) {
  auto first = std::make_shared<RecordingLogger>();
  auto second = std::make_shared<RecordingLogger>();
  Log::withSwappedSharedLog(first, [&] {
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
      readers.emplace_back([] {
        for (int i = 0; i < 200; ++i) Log::shared()->tagged("Reader")->info("line");
      });
    }
    // Even rounds install `second`, odd ones `first`, while the readers fetch the shared logger. A
    // reader that already holds one may finish its line on it after the change, and that line
    // still counts.
    for (int i = 0; i < 200; ++i) Log::setShared(i % 2 == 0 ? LoggerPtr(second) : LoggerPtr(first));
    // The join has to stay inside the body. Readers still running after the swap ends would log to
    // the restored logger, and their lines would be missing from the total.
    for (auto& reader : readers) reader.join();
  });
  // How the lines divide between the two depends on thread timing, so only the sum is fixed: 4
  // readers with 200 lines each make 800. It also needs tagged copies to record into the logger
  // they came from.
  EXPECT_EQ(first->lines().size() + second->lines().size(), 800u);
}

TEST(ObservabilityStackTest, InstallsTheSinksAsOneComposite) {
  auto recording = std::make_shared<RecordingLogger>();
  // Starts with no logger given, so the line can reach the recorder only through install. The end
  // of the swap takes the installed composite out again for later tests.
  Log::withSwappedSharedLog(nullptr, [&] {
    ObservabilityStack::install({recording});
    Log::shared()->info("installed");
  });
  EXPECT_EQ(recording->lines().size(), 1u);
}

}  // namespace
}  // namespace tolvane
