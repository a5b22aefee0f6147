/*
 * Each operation finishes as soon as it is awaited and ignores its arguments, so callers need no
 * special case.
 */
#include "cli/CLISyncScheduler.h"

namespace tolvane::cli {

async::Task<void> CLISyncScheduler::schedule(Volume, std::shared_ptr<VolumeStoring>) { co_return; }
async::Task<void> CLISyncScheduler::unschedule(Uuid) { co_return; }
async::Task<void> CLISyncScheduler::cancel(Uuid) { co_return; }
async::Task<void> CLISyncScheduler::awaitRunningSync(Uuid) { co_return; }

}  // namespace tolvane::cli
