#pragma once

#include "async/Executor.h"
#include "core/model/Volume.h"
#include "core/mounting/VolumeBackend.h"
#include "usecases/ContentWorkflows.h"
#include "usecases/SaveProgressRunner.h"
#include "usecases/UnmountOrForceEject.h"

#include <memory>

namespace tolvane {

// The blocking save that takes the volume down half-way, for `runBlockingWithSaveProgress`: `save`
// saves the mounted volume, unmounts it with `ejecting` (run as a task on `executor`, where the
// self-bypass lives, while the worker waits), and copies the content back into the folder, the
// second pass reported to the aggregator.
[[nodiscard]] BlockingSaveOperation saveThenUnmount(ContentWorkflows::Save save, UnmountOrForceEject ejecting,
                                                    std::shared_ptr<VolumeBackend> backend, async::Executor& executor,
                                                    Volume volume);

}  // namespace tolvane
