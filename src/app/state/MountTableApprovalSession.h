#pragma once

#include "app/state/ApprovalSession.h"
#include "async/Executor.h"
#include "observability/Log.h"
#include "platform/MountTableWatch.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace tolvane::app {

// The Linux approval session: it watches the mount table (POLLPRI on /proc/self/mountinfo, the
// watch the helper's guard uses too) and reports each of our tmpfs mounts that leaves it as an
// after-the-fact request, on the main executor. It cannot refuse: the answer is only logged by the
// coordinator. While a helper runs, a lazily unmounted volume vanishes and is put back within
// milliseconds; the vanishing is still reported once.
class MountTableApprovalSession final : public ApprovalSession, LoggerInjectable<MountTableApprovalSession> {
 public:
  static constexpr std::string_view kLogTag = "MountTableApprovalSession";

  explicit MountTableApprovalSession(async::Executor& executor) : executor_(executor) {}
  ~MountTableApprovalSession() override { close(); }

  [[nodiscard]] bool open(RequestHandler handler) override;
  void close() override;

  // The mount points of our tmpfs mounts (source "tolvane") in the table now.
  [[nodiscard]] static std::set<std::string> ourMountPoints();

 private:
  // Touched on the executor only; the watch thread holds it weakly.
  struct State {
    RequestHandler handler;
    std::set<std::string> mounts;
  };
  static void tableChanged(const std::shared_ptr<State>& state, const std::set<std::string>& now);

  async::Executor& executor_;
  std::shared_ptr<State> state_;
  platform::MountTableWatch watch_;
};

}  // namespace tolvane::app
