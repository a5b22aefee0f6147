#pragma once

#include "async/Property.h"
#include "util/Uuid.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvane::app {

// A request to open the new-volume sheet; the sheet shows while one is pending.
struct PendingNewDiskRequest {
  enum class Source { toolbarButton, menuBar, drop };

  Uuid id = Uuid::random();
  // The folder to put into the sheet's path field (a dropped or opened folder).
  std::optional<std::string> prefilledMountPath;
  Source source = Source::toolbarButton;

  // The identity is left out: a second request for the same folder from the same place is the same
  // request, so raising it again changes nothing anyone sees.
  friend bool operator==(const PendingNewDiskRequest& a, const PendingNewDiskRequest& b) {
    return a.prefilledMountPath == b.prefilledMountPath && a.source == b.source;
  }
};

// A volume whose creation is running; the sidebar shows a placeholder row for it.
struct InFlightCreation {
  Uuid id;
  std::string name;

  friend bool operator==(const InFlightCreation&, const InFlightCreation&) = default;
};

// Requests that one part of the app raises and another answers, and the placeholders of volumes
// being created. Each assignment equal to the current value is stored without notifying.
// Used on the main executor only.
class VolumeOngoingOperations {
 public:
  async::Property<std::optional<PendingNewDiskRequest>> pendingNewDiskRequest;
  // The volume the delete dialog is requested for.
  async::Property<std::optional<Uuid>> pendingDeleteRequest;
  // Set by the launcher installation code.
  async::Property<bool> commandLineToolInstalled{false};
  // In the order the creations were started.
  async::Property<std::vector<InFlightCreation>> inFlightCreations;
};

}  // namespace tolvane::app
