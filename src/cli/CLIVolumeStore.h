#pragma once

#include "frontend/Persistence.h"
#include "observability/Log.h"
#include "usecases/VolumeStoring.h"

#include <memory>
#include <string_view>
#include <vector>

namespace tolvane::cli {

// The tool's volume list over the repository. Every change is saved at once by a three-way merge
// with what is stored now (the app or a save job may have written since the tool loaded the list),
// so their changes survive and this list takes the merged result. A failed save is logged and the
// lists stay as they were; no call fails. Used on the main executor only.
class CLIVolumeStore final : public VolumeStoring, LoggerInjectable<CLIVolumeStore> {
 public:
  static constexpr std::string_view kLogTag = "CLIVolumeStore";

  // `loaded`: the list as read from `repository` at start; it is also the first merge base.
  CLIVolumeStore(std::vector<Volume> loaded, std::shared_ptr<frontend::VolumeRepository> repository);

  [[nodiscard]] std::vector<Volume> volumes() const override { return volumes_; }
  void add(Volume volume) override;
  // A failed save takes the volume out of the list again, logs, and throws the repository's error.
  void addPersisted(Volume volume) override;
  // Saves even when no volume had the id, so the list takes what other writers stored meanwhile.
  void remove(const Uuid& volumeId) override;
  // An unknown id changes nothing and saves nothing.
  void update(const Uuid& volumeId, const std::function<void(Volume&)>& change) override;
  void save() override;

  // The list as last read from or written to the repository: the base of the next merge.
  [[nodiscard]] const std::vector<Volume>& baseline() const { return baseline_; }

 private:
  std::vector<Volume> volumes_;
  std::vector<Volume> baseline_;
  std::shared_ptr<frontend::VolumeRepository> repository_;
};

}  // namespace tolvane::cli
