/*
 * Exercises how a reported exception is classified, routed to one of three alerts and sent to
 * telemetry. The fixture feeds exception pointers through one reporter whose telemetry provider
 * returns a shared recording double, so a test can read both the alert state and the entries sent.
 * Generic failures queue behind the current one, a mount or volume creation that lacks Full Disk
 * Access sets a folder path, and a save whose data was preserved sets a recovery path. Silent
 * reports skip the alerts but are still recorded. Steps inside a test build on one another,
 * because reporter and recorder last for the whole test.
 */
#include "app/state/ErrorReporter.h"
#include "app/state/UncategorizedError.h"
#include "core/errors/HelperError.h"
#include "core/errors/MountError.h"
#include "core/errors/SyncError.h"
#include "core/errors/VolumeCreationError.h"
#include "support/doubles/RecordingTelemetry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tolvane::app {
namespace {

// T is deduced from the argument's static type, so the exception pointer holds the concrete error
// as long as callers pass one, as they do here. A base-class reference would be sliced.
template <class T>
std::exception_ptr failure(T error) {
  return std::make_exception_ptr(std::move(error));
}

// Counts the notifications of one observed value.
template <class T>
struct Counter {
  // The callback captures this, so a Counter has to stay at the address where it was built.
  // Subscribing alone does not count: in the test below, recovered stays at 0 until its value
  // changes.
  explicit Counter(ObservableValue<T>& value) : connection(value.observe([this](const T&) { ++count; })) {}
  int count = 0;
  async::Connection connection;
};

// Each test gets a fresh reporter and recorder, so presentation ids start at 0 and the recorded
// entries are the test's own.
class ErrorReporterTest : public ::testing::Test {
 protected:
  // The defaults describe a loud report without volume, tags or attachment, so a test names just
  // what it varies. The order differs from the reporter's own: volume is last here but third
  // there.
  void report(std::exception_ptr error, const ErrorContext& context = ErrorContext::useCase("Mounting volume"),
              const OptionalProperties& properties = std::nullopt, bool silent = false,
              const OptionalAttachment& attachment = std::nullopt, const std::optional<Volume>& volume = std::nullopt) {
    reporter.report(std::move(error), context, volume, properties, attachment, silent);
  }
  [[nodiscard]] std::string currentText() const {
    return reporter.currentGenericError() ? reporter.currentGenericError()->what() : "<none>";
  }
  // Call it only after a report that reached telemetry: the expectation records a failure but does
  // not stop, and back() needs a non-empty list. The reference points into the recorder's list, so
  // use it before reporting again.
  [[nodiscard]] const test::RecordingTelemetry::Entry& lastSent() const {
    EXPECT_FALSE(telemetry->errors.empty());
    return telemetry->errors.back();
  }

  // Declared before the reporter, whose provider lambda reads this member through this; it is
  // therefore built first and destroyed last.
  std::shared_ptr<test::RecordingTelemetry> telemetry = std::make_shared<test::RecordingTelemetry>();
  ErrorReporter reporter{[this] { return telemetry; }};
};

// Each row goes through classify alone, so neither alerts nor telemetry are involved. The text is
// the context's name, then " failed: ", then the exception's text. The name counts only when the
// map holds a string under "name": the number 7 and an absent value give "Unknown", while an empty
// string is kept and gives " failed: boom".
TEST_F(ErrorReporterTest, ErrorsThatAreNotOursAreShownUnderTheContextsName) {
  // what() joins "open" with the category's message, whose wording belongs to the platform, so the
  // expected text is built from what() instead of being spelled out.
  const std::system_error denied(EACCES, std::generic_category(), "open");
  struct Case {
    const char* what;
    std::exception_ptr error;
    ErrorContext context;
    std::string shown;
  };
  const Case cases[] = {
      {"a system error under a use case", failure(denied), ErrorContext::useCase("Installing command line tool"),
       std::string("Installing command line tool failed: ") + denied.what()},
      {"any exception", failure(std::runtime_error("boom")), ErrorContext::useCase("Creating Tolvane"),
       "Creating Tolvane failed: boom"},
      {"empty value map", failure(std::runtime_error("boom")), ErrorContext{"useCase", {}}, "Unknown failed: boom"},
      {"no name key", failure(std::runtime_error("boom")), ErrorContext{"useCase", {{"volume", std::string("a")}}},
       "Unknown failed: boom"},
      {"a name that is a number", failure(std::runtime_error("boom")),
       ErrorContext{"useCase", {{"name", std::int64_t{7}}}}, "Unknown failed: boom"},
      {"an empty name is still a name", failure(std::runtime_error("boom")),
       ErrorContext{"useCase", {{"name", std::string()}}}, " failed: boom"},
      {"a name that is absent", failure(std::runtime_error("boom")),
       ErrorContext{"useCase", {{"name", std::monostate{}}}}, "Unknown failed: boom"},
      {"not even an exception", failure(42), ErrorContext::useCase("Mounting volume"),
       "Mounting volume failed: unknown error"},
  };
  for (const auto& c : cases) {
    const auto classified = ErrorReporter::classify(c.error, c.context);
    ASSERT_NE(classified, nullptr) << c.what;
    const auto* wrapped = dynamic_cast<const UncategorizedError*>(classified.get());
    ASSERT_NE(wrapped, nullptr) << c.what;
    EXPECT_EQ(wrapped->errorDescription(), c.shown) << c.what;
    // A wrapped error has no tags or attachment of its own, so what is sent with it comes from the
    // caller and the silent flag.
    EXPECT_EQ(wrapped->telemetryProperties(), std::nullopt) << c.what;
    EXPECT_EQ(wrapped->telemetryAttachment(), std::nullopt) << c.what;
  }
  // Equality covers both texts: with the same "d", a different second text is enough to make two
  // errors unequal.
  EXPECT_EQ(UncategorizedError("d", "a"), UncategorizedError("d", "a"));
  EXPECT_FALSE(UncategorizedError("d", "a") == UncategorizedError("d", "b"));
}

// An error of the app's own types is not wrapped, so no "Mounting volume failed: " is put before
// its sentence, neither in the alert nor in telemetry.
TEST_F(ErrorReporterTest, OurOwnErrorIsShownAsItIsAndReachesTelemetryAsItself) {
  const auto error = failure(HelperError::fullDiskAccessRequired("The helper cannot read the folder."));
  report(error);
  const auto* shown = dynamic_cast<const HelperError*>(reporter.currentGenericError().get());
  ASSERT_NE(shown, nullptr) << "the helper's own Full Disk Access failure is a generic alert";
  // Compares addresses, not contents. The context is empty here and "Mounting volume" in the
  // report, which makes no difference for an error that is passed through.
  EXPECT_EQ(shown, &*ErrorReporter::classify(error, {})) << "the very object reported, not a copy";
  EXPECT_EQ(reporter.pendingFDAAlert(), std::nullopt);
  EXPECT_EQ(lastSent().nameOrError, "The helper cannot read the folder.");
}

// Equal errors are not merged. The first report is shown at once with id 1, the other two wait.
// Each dismissal moves the oldest waiting error into the current slot and raises the id; once the
// queue is empty, a dismissal clears the slot and the id stays at 3.
TEST_F(ErrorReporterTest, GenericAlertsAreShownOneAtATimeInTheOrderReported) {
  const auto same = failure(std::runtime_error("same"));
  report(same);
  report(failure(std::runtime_error("second")));
  report(same);
  struct Step {
    const char* after;
    std::string current;
    std::size_t waiting;
    std::int64_t id;
  };
  const Step steps[] = {
      {"three reports", "Mounting volume failed: same", 2, 1},
      {"first dismissal", "Mounting volume failed: second", 1, 2},
      {"second dismissal", "Mounting volume failed: same", 0, 3},
      {"third dismissal", "<none>", 0, 3},
      {"a dismissal while idle", "<none>", 0, 3},
  };
  bool first = true;
  for (const auto& step : steps) {
    // The first row describes the state right after the reports, so a dismissal comes only before
    // the other four.
    if (!first) reporter.showNextGenericError();
    first = false;
    EXPECT_EQ(currentText(), step.current) << step.after;
    EXPECT_EQ(reporter.waitingAlerts().size(), step.waiting) << step.after;
    EXPECT_EQ(reporter.genericPresentationID(), step.id) << step.after;
  }
  // Sending happens on the report, not on showing: three reports give three entries, and the four
  // dismissals add none.
  EXPECT_EQ(telemetry->errors.size(), 3u);
}

// A given error takes the current slot without popping the queue: "one" is replaced, "two" still
// waits, and the id goes from 1 to 2 because something new is shown.
TEST_F(ErrorReporterTest, ShowingAGivenErrorLeavesTheQueueAlone) {
  report(failure(std::runtime_error("one")));
  report(failure(std::runtime_error("two")));
  reporter.showNextGenericError(ErrorReporter::classify(failure(std::runtime_error("given")), {}));
  EXPECT_EQ(currentText(), "Unknown failed: given");
  EXPECT_EQ(reporter.genericPresentationID(), 2);
  ASSERT_EQ(reporter.waitingAlerts().size(), 1u);
  EXPECT_STREQ(reporter.waitingAlerts()[0]->what(), "Mounting volume failed: two");
}

// The current error notifies even when none replaces none, while the two paths and the id stay
// quiet unless the value differs. The access path counts 1 for Work, nothing for Work again, 2 for
// Other, 3 for clearing it and nothing for clearing it twice.
TEST_F(ErrorReporterTest, TheCurrentErrorNotifiesOnEveryAssignmentAndTheOthersOnlyOnChange) {
  Counter<ErrorReporter::ReportedError> current(reporter.currentGenericErrorProperty());
  Counter<std::optional<std::string>> fda(reporter.pendingFDAAlertProperty());
  Counter<std::optional<std::string>> recovered(reporter.pendingRecoveredAlertProperty());
  Counter<std::int64_t> ids(reporter.genericPresentationIDProperty());

  reporter.showNextGenericError();
  EXPECT_EQ(current.count, 1) << "none while none still notifies";
  EXPECT_EQ(ids.count, 0);

  // Two error types with the same path end in one alert value, so the second changes nothing
  // shown. Telemetry still gets both, as the total of three at the end confirms.
  report(failure(VolumeCreationError::fullDiskAccessRequired("/home/ana/Work")));
  report(failure(MountError::fullDiskAccessRequired("/home/ana/Work")));
  EXPECT_EQ(reporter.pendingFDAAlert(), "/home/ana/Work");
  EXPECT_EQ(fda.count, 1) << "the same path again while the alert is open";
  report(failure(MountError::fullDiskAccessRequired("/home/ana/Other")));
  EXPECT_EQ(reporter.pendingFDAAlert(), "/home/ana/Other") << "a new path replaces the pending one";
  EXPECT_EQ(fda.count, 2);
  reporter.setPendingFDAAlert(std::nullopt);
  reporter.setPendingFDAAlert(std::nullopt);
  EXPECT_EQ(fda.count, 3);

  reporter.setPendingRecoveredAlert(std::nullopt);
  EXPECT_EQ(recovered.count, 0);
  EXPECT_EQ(current.count, 1) << "neither alert touches the generic one";
  EXPECT_TRUE(reporter.waitingAlerts().empty());
  EXPECT_EQ(telemetry->errors.size(), 3u);
}

TEST_F(ErrorReporterTest, OnlyTheSaveWhoseDataWasPreservedGetsTheRecoveredAlert) {
  // Occupies the current slot first, so that whatever is treated as generic from here on lands in
  // the waiting queue, where it can be counted.
  report(failure(std::runtime_error("showing")));
  report(failure(SyncError::partialSaveDataPreserved("/home/ana/.local/share/Tolvane/recovered/x")));
  EXPECT_EQ(reporter.pendingRecoveredAlert(), "/home/ana/.local/share/Tolvane/recovered/x")
      << "even while a generic alert shows";
  EXPECT_TRUE(reporter.waitingAlerts().empty());

  // The other cases of a failed save, the partial save among them, carry no folder to name.
  report(failure(SyncError::partialSave("rclone said")));
  report(failure(SyncError::syncFailed("copy failed", 3)));
  report(failure(SyncError::interrupted()));
  report(failure(SyncError::networkError()));
  // Four wait because "showing" still holds the current slot. The check is fatal since the front
  // element is read next.
  ASSERT_EQ(reporter.waitingAlerts().size(), 4u);
  EXPECT_EQ(reporter.waitingAlerts()[0]->caseName(), "partialSave");
  EXPECT_EQ(reporter.pendingRecoveredAlert(), "/home/ana/.local/share/Tolvane/recovered/x");
  EXPECT_EQ(reporter.pendingFDAAlert(), std::nullopt);
}

// Covers one error for each of the three alerts: a generic one, a folder without access and a save
// with preserved data.
TEST_F(ErrorReporterTest, ASilentReportChangesNothingShownButReachesTelemetryMarkedSilent) {
  Counter<ErrorReporter::ReportedError> current(reporter.currentGenericErrorProperty());
  // The tag says false while the argument says true. The argument has the last word, and the
  // unrelated reason tag is kept.
  report(failure(std::runtime_error("quiet")), ErrorContext::useCase("Mounting volume"),
         TelemetryProperties{{"silent", false}, {"reason", std::string("launch")}}, true);
  report(failure(MountError::fullDiskAccessRequired("/srv/a")), ErrorContext::useCase("Mounting volume"), std::nullopt,
         true);
  report(failure(SyncError::partialSaveDataPreserved("/srv/r")), ErrorContext::useCase("Mounting volume"), std::nullopt,
         true);
  // Says more than a null current error does, since assigning none over none would have notified
  // too.
  EXPECT_EQ(current.count, 0);
  EXPECT_EQ(reporter.currentGenericError(), nullptr);
  EXPECT_TRUE(reporter.waitingAlerts().empty());
  EXPECT_EQ(reporter.genericPresentationID(), 0);
  EXPECT_EQ(reporter.pendingFDAAlert(), std::nullopt);
  EXPECT_EQ(reporter.pendingRecoveredAlert(), std::nullopt);

  ASSERT_EQ(telemetry->errors.size(), 3u);
  const auto& sent = telemetry->errors[0];
  EXPECT_EQ(sent.nameOrError, "Mounting volume failed: quiet");
  EXPECT_EQ(sent.properties, (TelemetryProperties{{"silent", true}, {"reason", std::string("launch")}}))
      << "the caller cannot unset the flag";
  // A loud report carries the flag as well: it is sent as false, not left out.
  report(failure(std::runtime_error("loud")));
  EXPECT_EQ(lastSent().properties, (TelemetryProperties{{"silent", false}}));
}

// Three sources are merged: the error's tags, the caller's and the silent flag. The 3 given to
// syncFailed becomes exit_code, the caller's 99 replaces it and volume_count is added beside it.
// Without caller tags the 3 remains.
TEST_F(ErrorReporterTest, CallerTagsWinOverTheErrorsOwn) {
  report(failure(SyncError::syncFailed("copy failed", 3)), ErrorContext::useCase("Saving"),
         TelemetryProperties{{"exit_code", std::int64_t{99}}, {"volume_count", std::int64_t{2}}});
  EXPECT_EQ(
      lastSent().properties,
      (TelemetryProperties{{"exit_code", std::int64_t{99}}, {"volume_count", std::int64_t{2}}, {"silent", false}}));
  report(failure(SyncError::syncFailed("copy failed", 3)));
  EXPECT_EQ(lastSent().properties, (TelemetryProperties{{"exit_code", std::int64_t{3}}, {"silent", false}}));
}

TEST_F(ErrorReporterTest, TheGivenAttachmentElseTheErrorsOwn) {
  const ErrorAttachment given{"notes.txt", "text/plain", "mine"};
  struct Case {
    const char* what;
    std::exception_ptr error;
    OptionalAttachment attachment;
    OptionalAttachment sent;
  };
  // The first row expects the attachment of a second error built from the same text, so it follows
  // whatever file name and type that error picks.
  const Case cases[] = {
      {"none given, the save's rclone output", failure(SyncError::partialSave("rclone said")), std::nullopt,
       SyncError::partialSave("rclone said").telemetryAttachment()},
      {"given wins", failure(SyncError::partialSave("rclone said")), given, given},
      {"none given, none of its own", failure(std::runtime_error("x")), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    report(c.error, ErrorContext::useCase("Saving"), std::nullopt, false, c.attachment);
    EXPECT_EQ(lastSent().attachment, c.sent) << c.what;
  }
  // Without this, the first row could compare none with none and pass without showing that an
  // attachment was sent.
  ASSERT_TRUE(cases[0].sent.has_value());
  EXPECT_EQ(cases[0].sent->body, "rclone said");
}

// The caller's context stays first and the volume's follows under the key "volume"; readers may
// rely on that order.
TEST_F(ErrorReporterTest, AVolumeAddsASecondContext) {
  const Volume volume(Uuid::random(), VolumeSize{64, SizeUnit::MB}, "/home/ana/Work", std::string("Work"));
  const ErrorContext context = ErrorContext::useCase("Mounting volume");
  report(failure(std::runtime_error("x")), context, std::nullopt, false, std::nullopt, volume);
  ASSERT_TRUE(lastSent().contexts.has_value());
  ASSERT_EQ(lastSent().contexts->size(), 2u);
  EXPECT_EQ((*lastSent().contexts)[0], context);
  EXPECT_EQ((*lastSent().contexts)[1].key, "volume");
  EXPECT_EQ((*lastSent().contexts)[1].value.at("mount_path"), TelemetryValue(std::string("/home/ana/Work")));
  EXPECT_EQ((*lastSent().contexts)[1].value.at("custom_name"), TelemetryValue(std::string("Work")));

  // Leaves the volume out, so the list is back to one context: the volume of the earlier report is
  // not remembered.
  report(failure(std::runtime_error("y")), context);
  EXPECT_EQ(lastSent().contexts, (std::vector<ErrorContext>{context}));
}

// A null exception pointer leaves both the alert and the telemetry list untouched, so a caller can
// hand on a pointer that was never filled.
TEST_F(ErrorReporterTest, ANullReportIsNoFailure) {
  report(nullptr);
  EXPECT_EQ(reporter.currentGenericError(), nullptr);
  EXPECT_TRUE(telemetry->errors.empty());
}

// Type and case both have to match. The same types with another case give nothing, and so does the
// helper's case of the same name, whose argument is a message and not a folder.
TEST(FullDiskAccessRequiredPathTest, OnlyTheCreationAndMountCasesNameAFolder) {
  EXPECT_EQ(fullDiskAccessRequiredPath(VolumeCreationError::fullDiskAccessRequired("/a")), "/a");
  EXPECT_EQ(fullDiskAccessRequiredPath(MountError::fullDiskAccessRequired("/b")), "/b");
  EXPECT_EQ(fullDiskAccessRequiredPath(VolumeCreationError::creationFailed("/a")), std::nullopt);
  EXPECT_EQ(fullDiskAccessRequiredPath(MountError::mountFailed("/b")), std::nullopt);
  EXPECT_EQ(fullDiskAccessRequiredPath(HelperError::fullDiskAccessRequired("/c")), std::nullopt);
}

}  // namespace
}  // namespace tolvane::app
