#pragma once

#include "platform/ProcessRunner.h"

#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane {

// A runner for tests: records every call and answers from a queue of results or errors (in call
// order), or from a responder that sees the call. With nothing queued and no responder it answers
// exit status 0 with no output. Safe to call from several threads.
class RecordingProcessRunner final : public ProcessRunner {
 public:
  struct Call {
    std::string executable;
    std::vector<std::string> arguments;
    std::optional<EnvironmentOverlay> environment;

    friend bool operator==(const Call&, const Call&) = default;
  };
  using Answer = std::variant<ProcessResult, std::exception_ptr>;
  using Responder = std::function<ProcessResult(const Call&)>;

  void enqueue(ProcessResult result) {
    std::lock_guard guard(mutex_);
    answers_.emplace_back(std::move(result));
  }
  template <typename Error>
  void enqueueError(Error error) {
    std::lock_guard guard(mutex_);
    answers_.emplace_back(std::make_exception_ptr(std::move(error)));
  }
  void respondWith(Responder responder) {
    std::lock_guard guard(mutex_);
    responder_ = std::move(responder);
  }

  [[nodiscard]] std::vector<Call> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }

  ProcessResult run(const ProcessRequest& request) override {
    Call call{request.executable, request.arguments, request.environment};
    std::optional<Answer> answer;
    Responder responder;
    {
      std::lock_guard guard(mutex_);
      calls_.push_back(call);
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
      } else {
        responder = responder_;
      }
    }
    if (answer) {
      if (auto* error = std::get_if<std::exception_ptr>(&*answer)) std::rethrow_exception(*error);
      return std::get<ProcessResult>(std::move(*answer));
    }
    if (responder) return responder(call);
    return ProcessResult{};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::deque<Answer> answers_;
  Responder responder_;
};

}  // namespace tolvane
