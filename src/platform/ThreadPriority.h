#pragma once

namespace tolvane::platform {

// Raises the calling thread's nice value by `increment` (Linux gives each thread its own), so its
// work yields to the app's interactive threads. False when the system refused; the thread then
// runs at its old priority.
[[nodiscard]] bool lowerCurrentThreadPriority(int increment);

}  // namespace tolvane::platform
