#pragma once

#include "core/model/Volume.h"
#include "observability/TelemetryProperties.h"

namespace tolvane::app {

// What the app attaches to telemetry about a volume: "id" (its UUID text), "mount_path", "size"
// ("512 MB"), "sync_enabled", "periodic_sync_enabled", and "custom_name" only when one is set.
[[nodiscard]] TelemetryProperties analyticsProperties(const Volume& volume);

}  // namespace tolvane::app
