/*
 * Checks the consent gate in front of telemetry, the shared service that the free telemetry
 * functions go through, the fan-out of one call to several backends, and how errors describe
 * themselves. A service asks its consent callback first and passes the call to its handler if the
 * answer is yes. Recorders turn what arrives into short strings, so one vector comparison checks
 * arguments and order together. The shared service is process-wide state, so the test that
 * replaces it has to put the earlier one back.
 */
#include "observability/CaseName.h"
#include "observability/Telemetry.h"
#include "observability/TolvaneError.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolvane {
namespace {

// Records what reached the handler.
struct Recorder {
  std::vector<std::string> calls;
  // The callbacks capture this, so the recorder must stay in place and outlive any service built
  // from its handler.
  TelemetryHandler handler() {
    return TelemetryHandler{
        [this](const std::string& name, const OptionalProperties&, const OptionalContexts& contexts,
               const OptionalAttachment&) {
          // 99 stands for absent contexts, which keeps them apart from an empty list: "contexts=0"
          // proves that a list arrived and had no entries.
          calls.push_back("event " + name + " contexts=" + std::to_string(contexts ? contexts->size() : 99));
        },
        [this](const std::exception& error, const OptionalProperties&, const OptionalContexts&,
               const OptionalAttachment& attachment) {
          calls.push_back(std::string("error ") + error.what() + (attachment ? " +" + attachment->filename : ""));
        },
        [this](const std::string& id, const OptionalProperties&) { calls.push_back("identify " + id); },
    };
  }
};

TEST(TelemetryServiceTest, ConsentIsAskedOnEveryCallAndRefusalDropsEveryKind) {
  Recorder recorder;
  // One answer for each of the seven calls below. at() throws if the service asks an eighth time,
  // and the count checked at the end catches a call that did not ask.
  std::vector<bool> answers = {false, false, false, true, true, true, false};
  std::size_t asked = 0;
  TelemetryService service([&] { return answers.at(asked++); }, recorder.handler());
  const std::runtime_error failure("boom");
  // Refused: nothing reaches the handler, nothing is kept for later.
  service.trackEvent("volume_created");
  service.trackError(failure);
  service.identify("abc");
  EXPECT_TRUE(recorder.calls.empty());
  // Allowed: each call passes with its arguments unchanged.
  service.trackEvent("volume_created", TelemetryProperties{{"k", std::int64_t{1}}}, std::vector<ErrorContext>{});
  service.trackError(failure, std::nullopt, std::nullopt, ErrorAttachment{"rclone-error.log", "text/plain", "x"});
  service.identify("abc");
  // Consent withdrawn between two calls: the next one is dropped again.
  service.trackEvent("volume_mounted");
  EXPECT_EQ(asked, answers.size());
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"event volume_created contexts=0",
                                                       "error boom +rclone-error.log", "identify abc"}));
}

TEST(TelemetryServiceTest, SharedServiceRefusesUntilAProgramInstallsOne) {
  // Kept so it can be put back below. The replacement captures this test's locals by reference and
  // would leave them dangling for whatever used the shared service next.
  const auto before = TelemetryService::shared();
  Recorder recorder;
  bool consentAsked = false;
  // The default shared service: a consent that says no and a handler that does nothing.
  ASSERT_TRUE(before->analyticsConsent);
  EXPECT_FALSE(before->analyticsConsent());
  // Goes to the default service. Its absence from the recorder at the end shows that a refused
  // event is not replayed once another service is installed.
  telemetry::trackEvent("ignored");

  TelemetryService::setShared(std::make_shared<TelemetryService>(
      [&] {
        consentAsked = true;
        return true;
      },
      recorder.handler()));
  telemetry::trackEvent("mounted");
  // The recorder adds " +" and a filename when an attachment is present, so the plain "error bad"
  // below also shows that none was passed.
  telemetry::trackError(std::runtime_error("bad"), std::nullopt, {ErrorContext::useCase("mount")});
  telemetry::identify("id");
  TelemetryService::setShared(before);

  EXPECT_TRUE(consentAsked);
  // The type-level calls pass their contexts as a list, empty when none are given.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"event mounted contexts=0", "error bad", "identify id"}));
}

// Both backends write to one log, so the interleaving shows that a call reaches "crash" and then
// "analytics" before the next call starts.
TEST(TelemetryHandlerTest, ForwardsToBackendsInOrder) {
  struct Backend final : TelemetryBackend {
    std::string name;
    // Not owned. The vector is declared before the service, so it is destroyed after the backends
    // that write to it.
    std::vector<std::string>* log;
    Backend(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
    void identify(const std::string& id, const OptionalProperties&) override { log->push_back(name + " id " + id); }
    void trackEvent(const std::string& event, const OptionalProperties&, const OptionalContexts&,
                    const OptionalAttachment&) override {
      log->push_back(name + " event " + event);
    }
    void trackError(const std::exception& error, const OptionalProperties&, const OptionalContexts&,
                    const OptionalAttachment&) override {
      log->push_back(name + " error " + error.what());
    }
  };
  std::vector<std::string> calls;
  TelemetryService service([] { return true; },
                           TelemetryHandler::forwardingTo({std::make_shared<Backend>("crash", &calls),
                                                           std::make_shared<Backend>("analytics", &calls)}));
  service.trackEvent("e");
  service.trackError(std::runtime_error("x"));
  service.identify("u");
  EXPECT_EQ(calls, (std::vector<std::string>{"crash event e", "analytics event e", "crash error x", "analytics error x",
                                             "crash id u", "analytics id u"}));
}

TEST(ErrorContextTest, UseCaseContext) {
  EXPECT_EQ(ErrorContext::useCase("mount"), (ErrorContext{"useCase", {{"name", "mount"}}}));
  // A caller's "name" wins over the use case given as the first argument: "mount" is replaced by
  // "other", while volume_count is simply added.
  EXPECT_EQ(ErrorContext::useCase("mount", {{"name", "other"}, {"volume_count", std::int64_t{2}}}),
            (ErrorContext{"useCase", {{"name", "other"}, {"volume_count", std::int64_t{2}}}}));
}

class SampleError final : public TolvaneError {
 public:
  SampleError() { setWhat("Sample text."); }
  [[nodiscard]] std::optional<std::string> errorDescription() const override { return what(); }
  [[nodiscard]] std::string_view typeName() const override { return "SampleError"; }
  [[nodiscard]] std::string_view caseName() const override { return "syncFailed"; }
};

TEST(CaseNameTest, TolvaneErrorsNameTheirCaseOtherErrorsTheirDescription) {
  EXPECT_EQ(caseName(SampleError()), "syncFailed");
  EXPECT_EQ(caseName(std::runtime_error("plain failure")), "plain failure");
  const SampleError error;
  // SampleError overrides neither method, so these are the defaults an error gets from its base
  // class.
  EXPECT_EQ(error.telemetryProperties(), std::nullopt);
  EXPECT_EQ(error.telemetryAttachment(), std::nullopt);
}

}  // namespace
}  // namespace tolvane
