#pragma once

#include "platform/HeldProcess.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {

// One running desktop application (one launch of it) whose processes can be asked to quit.
class RunningAppHandle {
 public:
  virtual ~RunningAppHandle() = default;
  // The name the user knows it by; never empty.
  [[nodiscard]] virtual std::string displayName() const = 0;
  // Its icon: a theme icon name or an absolute path (the widgets turn it into an image).
  [[nodiscard]] virtual std::optional<std::string> icon() const = 0;
  // The ordinary quit: the application may save first, or refuse.
  virtual void terminate() const = 0;
  // Ends it at once.
  virtual void forceTerminate() const = 0;

 protected:
  RunningAppHandle() = default;
  RunningAppHandle(const RunningAppHandle&) = default;
  RunningAppHandle& operator=(const RunningAppHandle&) = default;
};

// What kind of holder: an application with all its processes, or a single process.
struct ProcessType {
  enum class Kind { app, process };
  Kind kind = Kind::process;
  std::shared_ptr<const RunningAppHandle> handle;  // set for `app`

  [[nodiscard]] static ProcessType app(std::shared_ptr<const RunningAppHandle> handle) {
    return {.kind = Kind::app, .handle = std::move(handle)};
  }
  [[nodiscard]] static ProcessType process() { return {}; }
};

// Who holds files open on a volume, as the unmount and quit sheets show it.
struct ResolvedHolder {
  // An application's unit name; "pid:<pid>" for a single process.
  std::string id;
  std::string displayName;
  // Always none for a single process.
  std::optional<std::string> icon;
  // Every process folded into this holder, in the order they were met.
  std::vector<std::int32_t> holderPIDs;
  // Paths held open on the volume; an application's without repeats, in first-seen order.
  std::vector<std::string> openFiles;
  // A process of the holder has its working directory on the volume.
  bool hasWorkingDirectory = false;
  ProcessType processType;
  // The processes of `holderPIDs`, held since the holder was resolved; the actions signal and
  // wait through these only. A pid that could not be held had already ended and has none.
  std::vector<platform::HeldProcessRef> heldProcesses;
};

}  // namespace tolvane::app
