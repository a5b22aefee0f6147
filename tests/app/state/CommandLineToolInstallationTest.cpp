/*
 * Runs the installation of the command line tool against a scripted helper and checks its two
 * outcomes: a raised flag in the shared operations state, or a report to the error reporter. The
 * install method of the fixture drives one complete run on a manual executor, so a test can look
 * at the flag and the reports as soon as it returns. State and reporter outlive a run, which is
 * why the tests with loops reset them between rounds.
 */
#include "app/state/CommandLineToolInstallation.h"
#include "async/ManualExecutor.h"
#include "core/errors/HelperError.h"
#include "helper_protocol/HelperProtocol.h"
#include "helper_protocol/XPCTransport.h"
#include "support/doubles/RecordingErrorReporter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::app {
namespace {

// Answers every request with `answer`, recording what it was asked.
class ScriptedTransport final : public XPCTransport {
 public:
  // The answer is a function, not a value, so a script can also throw to stand for a failed
  // exchange.
  explicit ScriptedTransport(std::function<nlohmann::json()> answer) : answer_(std::move(answer)) {}
  nlohmann::json exchange(const HelperRequest& request) const override {
    requests.push_back(request);
    return answer_();
  }
  // Mutable because exchange is const in the interface yet has to record the request.
  mutable std::vector<HelperRequest> requests;

 private:
  std::function<nlohmann::json()> answer_;
};

class CommandLineToolInstallationTest : public ::testing::Test {
 protected:
  void install(std::function<nlohmann::json()> answer) {
    // A new transport for each run, so the count of one request below applies to this run alone.
    transport_ = std::make_shared<ScriptedTransport>(std::move(answer));
    auto helper = std::make_shared<const frontend::HelperClient>(transport_);
    // The lambda captures by reference, including the local helper, so the task has to finish
    // before this method returns; running the executor until idle and asserting readiness see to
    // that.
    auto task = async::start(executor_, [&] { return installCommandLineTool(operations_, reporter_, helper); });
    executor_.runUntilIdle();
    ASSERT_TRUE(task.isReady());
    ASSERT_EQ(transport_->requests.size(), 1U);
    // Requests are compared in their encoded form, which is what would travel to the helper.
    EXPECT_EQ(encodeHelperRequest(transport_->requests[0]), encodeHelperRequest(HelperRequest::installCommandLineLauncher()));
  }

  async::ManualExecutor executor_;
  std::shared_ptr<VolumeOngoingOperations> operations_ = std::make_shared<VolumeOngoingOperations>();
  std::shared_ptr<test::RecordingErrorReporter> reporter_ = std::make_shared<test::RecordingErrorReporter>();
  std::shared_ptr<ScriptedTransport> transport_;
};

TEST_F(CommandLineToolInstallationTest, ARepliedMessageIsAFailureChosenByCodeAndNoMessageIsSuccess) {
  struct Row {
    CodeReply reply;
    std::optional<HelperError> expected;
  };
  // The message alone decides between success and failure: codes 1 and 3 without a message still
  // succeed. With a message the code picks the kind of error: 2 means full disk access, 3 a
  // reserved location, and 0 and 1 a plain refusal.
  const std::vector<Row> rows{
      {{0, std::nullopt}, std::nullopt},
      {{1, std::nullopt}, std::nullopt},
      {{3, std::nullopt}, std::nullopt},
      {{0, "Helper said no"}, HelperError::helperRefused("Helper said no")},
      {{1, "Launcher not written"}, HelperError::helperRefused("Launcher not written")},
      {{2, "Needs access"}, HelperError::fullDiskAccessRequired("Needs access")},
      {{3, "Reserved"}, HelperError::reservedLocation("Reserved")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply.message.value_or("<none>"));
    // An earlier successful row leaves the flag raised, which would make a failing row look like a
    // success.
    operations_->commandLineToolInstalled.set(false);
    reporter_->reports.clear();
    install([&] { return encodeCodeReply(row.reply); });
    EXPECT_EQ(operations_->commandLineToolInstalled.get(), !row.expected);
    if (!row.expected) {
      EXPECT_TRUE(reporter_->reports.empty());
      continue;
    }
    ASSERT_EQ(reporter_->reports.size(), 1U);
    const auto& report = reporter_->reports[0];
    EXPECT_FALSE(report.silent);
    EXPECT_EQ(report.context, ErrorContext::useCase("Installing command line tool"));
    EXPECT_FALSE(report.properties);
    EXPECT_FALSE(report.attachment);
    // Rethrowing is the way to get at the object behind the stored exception. An exception of
    // another type would pass this handler and fail the test.
    try {
      std::rethrow_exception(report.error);
    } catch (const HelperError& error) {
      EXPECT_EQ(error, *row.expected);
    }
  }
}

TEST_F(CommandLineToolInstallationTest, EveryTransportFailureReadsAsNoAnswer) {
  // Two different transport messages and a reply that cannot be decoded must all end in the same
  // text, so the original wording does not reach the user.
  const std::vector<std::function<nlohmann::json()>> answers{
      []() -> nlohmann::json { throw HelperError::transportFailure("Helper tool not responding"); },
      []() -> nlohmann::json { throw HelperError::transportFailure("Timed out after 10s"); },
      // A reply of the wrong shape.
      [] { return nlohmann::json{{"granted", true}}; },
  };
  for (const auto& answer : answers) {
    reporter_->reports.clear();
    install(answer);
    EXPECT_FALSE(operations_->commandLineToolInstalled.get());
    ASSERT_EQ(reporter_->reports.size(), 1U);
    EXPECT_EQ(reporter_->message(0), "No answer from Tolvane Helper, reboot app to fix.");
    try {
      std::rethrow_exception(reporter_->reports[0].error);
    } catch (const HelperError& error) {
      EXPECT_EQ(error, HelperError::transportFailure("No answer from Tolvane Helper, reboot app to fix."));
    }
  }
}

// An exception that is not a HelperError keeps its own text instead of the "No answer" wording,
// and it is still reported with the same context and not silently.
TEST_F(CommandLineToolInstallationTest, OtherFailuresPassUnchanged) {
  install([]() -> nlohmann::json { throw std::runtime_error("out of descriptors"); });
  ASSERT_EQ(reporter_->reports.size(), 1U);
  EXPECT_EQ(reporter_->message(0), "out of descriptors");
  EXPECT_EQ(reporter_->reports[0].context, ErrorContext::useCase("Installing command line tool"));
  EXPECT_FALSE(reporter_->reports[0].silent);
}

TEST_F(CommandLineToolInstallationTest, ASecondInstallationAfterTheConfirmationRaisesTheFlagAgain) {
  int raised = 0;
  // Counts only changes to true, so lowering the flag does not add to the total.
  auto connection = operations_->commandLineToolInstalled.observe([&](const bool& value) { raised += value ? 1 : 0; });
  install([] { return encodeCodeReply({0, std::nullopt}); });
  install([] { return encodeCodeReply({0, std::nullopt}); });
  // The second run finds the flag already raised, so observers hear nothing new. Only after it has
  // been lowered does the third run count, taking the total to 2.
  EXPECT_EQ(raised, 1);
  // The confirmation's dismissal.
  operations_->commandLineToolInstalled.set(false);
  install([] { return encodeCodeReply({0, std::nullopt}); });
  EXPECT_EQ(raised, 2);
  EXPECT_TRUE(operations_->commandLineToolInstalled.get());
}

}  // namespace
}  // namespace tolvane::app
