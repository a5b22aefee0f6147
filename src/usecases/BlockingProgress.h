#pragma once

#include "async/Task.h"
#include "core/model/Volume.h"
#include "core/mounting/VolumeBackend.h"
#include "core/mounting/VolumeRuntimeStoring.h"
#include "usecases/SaveProgressRunner.h"
#include "usecases/UnmountOrForceEject.h"

#include <cstdint>
#include <memory>

namespace tolvane {

// The blocking save or restore under save progress, and the unmount-or-force step, in forms whose
// off-main work is handed over as a named function object. g++ 12 destroys the captures of a
// lambda written inside a co_await operand twice (a double free of every captured string), so no
// coroutine here has one.
async::Task<std::int64_t> runBlockingUnderProgress(std::shared_ptr<VolumeRuntimeStoring> runtimeStore, Uuid volumeId,
                                                   BlockingSaveOperation operation);

// What UnmountOrForceEject::execute does: bypass opened, backend unmount, the forced detach on a
// busy refusal, bypass closed on every road; throws the outcome's error.
async::Task<void> unmountOrForceEject(UnmountOrForceEject step, Volume volume, std::shared_ptr<VolumeBackend> backend);

}  // namespace tolvane
