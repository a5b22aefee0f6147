/*
 * Copies a volume's fields into a fresh property map; the sync options go in as they are, the size
 * as display text, and a missing custom name adds no key.
 */
#include "app/state/VolumeAnalytics.h"

namespace tolvane::app {

TelemetryProperties analyticsProperties(const Volume& volume) {
  TelemetryProperties properties{
      {"id", volume.id().string()},
      {"mount_path", volume.mountPath()},
      {"size", volume.size.displayText()},
      {"sync_enabled", volume.options.syncEnabled},
      {"periodic_sync_enabled", volume.options.periodicSyncEnabled},
  };
  if (volume.customName) properties.emplace("custom_name", *volume.customName);
  return properties;
}

}  // namespace tolvane::app
