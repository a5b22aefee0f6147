/*
 * Two recorders that append each argument to a public vector, so tests can check both the values
 * and their order.
 */
#pragma once

#include "usecases/FileRevealing.h"
#include "usecases/VolumeSelectionStoring.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvane::test {

class RecordingFileRevealer final : public FileRevealing {
 public:
  void reveal(const std::string& path) override { revealed.push_back(path); }
  std::vector<std::string> revealed;
};

class RecordingSelectionStore final : public VolumeSelectionStoring {
 public:
  // An empty optional is recorded like an id, so clearing the selection shows up as its own entry.
  void select(const std::optional<Uuid>& volumeId) override { selections.push_back(volumeId); }
  std::vector<std::optional<Uuid>> selections;
};

}  // namespace tolvane::test
