#pragma once

#include "usecases/UnmountSelfBypassing.h"
#include "usecases/UnmountOrForceEject.h"

#include <memory>
#include <string>
#include <vector>

namespace tolvane::test {

// Records "begin <uuid>" and "end <uuid>" in order; `open()` are the ids currently let through.
class RecordingSelfBypass final : public UnmountSelfBypassing, public std::enable_shared_from_this<RecordingSelfBypass> {
 public:
  void beginSelfBypass(const Uuid& volumeId) override {
    calls.push_back("begin " + volumeId.string());
    open.push_back(volumeId);
  }
  void endSelfBypass(const Uuid& volumeId) override {
    calls.push_back("end " + volumeId.string());
    std::erase(open, volumeId);
  }

  // The two operations as the force-eject step takes them.
  UnmountOrForceEject::Bypass beginFunction() {
    return [self = shared_from_this()](const Uuid& id) { self->beginSelfBypass(id); };
  }
  UnmountOrForceEject::Bypass endFunction() {
    return [self = shared_from_this()](const Uuid& id) { self->endSelfBypass(id); };
  }

  std::vector<std::string> calls;
  std::vector<Uuid> open;
};

}  // namespace tolvane::test
