#pragma once

#include "core/persistence/SupportContainerCleanup.h"
#include "core/persistence/SyncContainerLayout.h"

namespace tolvane::frontend {

// The per-volume support containers under "sync" and the disposal of one that is no longer wanted
// (removed, or moved to "recovered" when it may hold the only copy of a volume's content).
namespace SupportContainerCleanup = ::tolvane::SupportContainerCleanup;
namespace SyncContainerLayout = ::tolvane::SyncContainerLayout;

}  // namespace tolvane::frontend
