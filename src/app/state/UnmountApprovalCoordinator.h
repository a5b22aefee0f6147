#pragma once

#include "app/state/ApprovalSession.h"
#include "app/state/VolumeStore.h"
#include "core/model/ClaimState.h"
#include "core/model/ExternalUnmountApprovalPolicy.h"
#include "core/model/Volume.h"
#include "frontend/OutsideUnmount.h"
#include "frontend/VolumeClaims.h"
#include "observability/Log.h"
#include "usecases/UnmountSelfBypassing.h"
#include "usecases/VolumeRuntimeStore.h"
#include "util/Uuid.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::app {

// The app's answer to unmounts it did not start. A mounted volume whose saving is on must not lose
// its content: the answer is to refuse and save it, unless a save, mount or unmount of it is under
// way or another flow holds its claim. The app's own unmounts pass through the self-bypass, which
// the use cases open around each unmount (UnmountSelfBypassing); it counts per volume, so two
// overlapping unmounts of one volume do not close each other's bypass.
//
// On Linux the session hears of an unmount after the fact and cannot refuse; the helper's guard
// keeps the content and its save job saves it. So the launch sequence sets no `onStartSave`, and a
// refusal only tells the user through `onDissentNotice` (also when the helper's save job already
// holds the volume's claim).
class UnmountApprovalCoordinator final : public UnmountSelfBypassing, LoggerInjectable<UnmountApprovalCoordinator> {
 public:
  static constexpr std::string_view kLogTag = "UnmountApprovalCoordinator";
  using Action = ExternalUnmountApprovalPolicy::Action;
  using SessionFactory = std::function<std::unique_ptr<ApprovalSession>()>;

  // The volume mounted at a path.
  using ResolveVolume = std::function<std::optional<Volume>(const std::string& mountPath)>;
  using DecideAction = std::function<Action(const Volume& volume)>;
  using ClaimStateOf = std::function<ClaimState(const Uuid& volumeId)>;
  using StartSave = std::function<void(const Volume& volume)>;
  // The refusal text for the user (kDissentText), with the volume it is about.
  using DissentNotice = std::function<void(const Volume& volume, std::string_view text)>;

  // Stopped, no hooks. `makeSession` opens a new session at each start.
  [[nodiscard]] static std::shared_ptr<UnmountApprovalCoordinator> make(SessionFactory makeSession);
  UnmountApprovalCoordinator(const UnmountApprovalCoordinator&) = delete;
  UnmountApprovalCoordinator& operator=(const UnmountApprovalCoordinator&) = delete;
  // Closes the session: its handler is not called afterwards.
  ~UnmountApprovalCoordinator() override;

  // Opens the session once; a failure is logged and nothing is refused until a later start works.
  void start();
  // Closes and drops the session.
  void stop();
  [[nodiscard]] bool isRunning() const { return session_ != nullptr; }

  void beginSelfBypass(const Uuid& volumeId) override;
  void endSelfBypass(const Uuid& volumeId) override;
  [[nodiscard]] bool isBypassing(const Uuid& volumeId) const { return inFlightSelfUnmounts_.contains(volumeId); }

  // The decision about the unmount of the file system at `mountPath`, with its hooks and logs.
  Action handleUnmountRequest(const std::optional<std::string>& mountPath);

  // The app's hooks, over its store, runtime store and claim store (each held weakly; a missing
  // one counts as no volume, `approve` and a free claim). Paths are compared canonically: the
  // volume whose stored path, symbolic links resolved, is the path the kernel reports.
  [[nodiscard]] static ResolveVolume volumeAtCanonicalPath(std::weak_ptr<VolumeStore> store);
  [[nodiscard]] static DecideAction policyOver(std::weak_ptr<VolumeRuntimeStore> runtimeStore);
  [[nodiscard]] static ClaimStateOf claimsIn(std::weak_ptr<const frontend::VolumeClaims> claimStore);

  // Set before start; a missing hook counts as approval (resolveVolume, decideAction), as a free
  // claim (claimState), or skips its effect (onStartSave, onDissentNotice) while the refusal stays.
  ResolveVolume resolveVolume;
  DecideAction decideAction;
  ClaimStateOf claimState;
  StartSave onStartSave;
  DissentNotice onDissentNotice;

 private:
  explicit UnmountApprovalCoordinator(SessionFactory makeSession) : makeSession_(std::move(makeSession)) {}

  SessionFactory makeSession_;
  std::unique_ptr<ApprovalSession> session_;
  // Volume to the number of our own unmounts of it under way.
  std::map<Uuid, int> inFlightSelfUnmounts_;
};

}  // namespace tolvane::app
