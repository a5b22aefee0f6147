#pragma once

#include "core/model/Volume.h"

#include <memory>

namespace tolvane::frontend {

// How a volume's tmpfs is mounted and taken down with root's rights. A front end may supply its own
// (the app's stub in preview and test runs, through Options::volumeBackend) and asks it whether the
// privileged side can read a root-only place (the app's permission check). Every call blocks until
// the privileged side is done and throws on failure: run it off the main executor.
class VolumeMounting {
 public:
  virtual ~VolumeMounting() = default;

  // Mounts the tmpfs of a newly created volume at its mount path.
  virtual void create(const Volume& volume) = 0;
  // Takes the volume's tmpfs down.
  virtual void unmount(const Volume& volume) = 0;
  // Mounts the tmpfs of an existing volume again.
  virtual void remount(const Volume& volume) = 0;
  // Whether the privileged side can read a root-only location.
  [[nodiscard]] virtual bool probeFullDiskAccess() = 0;

 protected:
  VolumeMounting() = default;
  VolumeMounting(const VolumeMounting&) = default;
  VolumeMounting& operator=(const VolumeMounting&) = default;
};

// The helper's, 30 s per request (the app's: it has no terminal to ask for a sudo password on).
// Contacts nothing until the first call.
[[nodiscard]] std::shared_ptr<VolumeMounting> helperVolumeMounting();

}  // namespace tolvane::frontend
