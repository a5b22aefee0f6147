/*
 * Turns a chosen mount folder into the volume that Create hands on. Each choice, the initial one
 * included, runs through choose(), which checks the path, suggests a name, takes the old folder's
 * limits off the size editor and starts a measure off the main executor. The result comes back
 * through measured(), which sets the size and ends the wait that blocks Create. A generation
 * number ties the two ends together, so that only the measure of the latest choice reaches the
 * size editor.
 */
#include "app/state/NewVolumeSheetModel.h"

#include "async/OffMain.h"
#include "core/model/PathNormalizer.h"
#include "platform/MountPointProbe.h"
#include "util/Utf8.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

namespace tolvane::app {

namespace {

// A folder without content to keep starts at 4 GB.
constexpr VolumeSize kSizeWithoutContent{4, SizeUnit::GB};

}  // namespace

MountFolderProbes MountFolderProbes::live() {
  return MountFolderProbes{std::make_shared<FileSystemReal>(), MountPathValidator::liveIsReservedLocation(),
                           [](const std::string& path) { return MountPointProbe::isMountPoint(path); }};
}

// The path must come without its trailing slash, as choose() passes it: only the stored paths are
// trimmed here, so "/data/x/" would not match a stored "/data/x".
std::optional<std::string> mountFolderError(const std::string& path, const std::vector<std::string>& existingMountPaths,
                                            const MountFolderProbes& probes) {
  if (path.empty()) return std::nullopt;
  if (!probes.fileSystem->isDirectory(MountPathValidator::parentPath(path))) {
    return std::string(MountFolderMessages::parentMissing);
  }
  if (probes.isReservedLocation(path)) return std::string(MountFolderMessages::reserved);
  if (probes.isMountPoint(path)) return std::string(MountFolderMessages::mountPoint);
  for (const std::string& existing : existingMountPaths) {
    if (withoutTrailingSlash(existing) == path) return std::string(MountFolderMessages::duplicate);
  }
  return std::nullopt;
}

std::shared_ptr<NewVolumeSheetModel> NewVolumeSheetModel::make(
    std::shared_ptr<const AppContext> context, std::weak_ptr<VolumeCreating> creator, std::string_view initialPath,
    std::vector<std::string> existingMountPaths, std::vector<std::string> existingNames, MountFolderProbes probes) {
  std::shared_ptr<NewVolumeSheetModel> model(new NewVolumeSheetModel(std::move(context), std::move(creator),
                                                                     std::move(probes), std::move(existingMountPaths),
                                                                     std::move(existingNames)));
  model->choose(initialPath);
  return model;
}

// The size editor and the scope read the member context_, because the parameter of nearly the same
// name is already moved from; context_ must therefore stay declared before both.
NewVolumeSheetModel::NewVolumeSheetModel(std::shared_ptr<const AppContext> context,
                                         std::weak_ptr<VolumeCreating> creator, MountFolderProbes probes,
                                         std::vector<std::string> existingMountPaths,
                                         std::vector<std::string> existingNames)
    : context_(std::move(context)),
      creator_(std::move(creator)),
      probes_(std::move(probes)),
      existingMountPaths_(std::move(existingMountPaths)),
      existingNames_(std::move(existingNames)),
      sizeEditor_(kSizeWithoutContent, context_->physicalMemoryBytes, context_->localeName),
      scope_(context_->executor) {
  // The size editor's changes (validity above all) change what Create may do.
  sizeEditorChanges_ = sizeEditor_.observeChanges([this] { changed_.emit(); });
}

std::int64_t NewVolumeSheetModel::defaultSizeMB(std::int64_t contentBytes) {
  const double mebibytes = std::ceil(static_cast<double>(contentBytes) / 1048576.0);
  const auto suggested = static_cast<std::int64_t>(std::ceil(mebibytes * 1.5));
  return suggested >= SizeLimits::minimumSizeMB ? suggested : SizeLimits::minimumSizeMB;
}

std::string NewVolumeSheetModel::folderName(std::string_view path) {
  if (path.empty()) return {};
  return lastPathComponent(withoutTrailingSlash(path));
}

// For "/home/me/photos" a typed " photos " gives none. A suggested name that differs from the
// folder's own goes along as a custom name, even if the user never typed.
std::optional<std::string> NewVolumeSheetModel::customName(std::string_view typed, std::string_view mountPath) {
  const std::string_view name = trimmingWhitespaceAndNewlines(typed);
  if (name.empty() || name == folderName(mountPath)) return std::nullopt;
  return std::string(name);
}

VolumeOptions NewVolumeSheetModel::defaultOptions() {
  VolumeOptions options;
  options.mountAtLaunch = true;
  options.syncEnabled = true;
  options.nobrowse = true;
  options.fsEventsEnabled = true;
  options.periodicSyncEnabled = false;
  options.periodicSyncIntervalMinutes = 15;
  options.persistenceFileComparisonMethod = FileComparisonMethod::sizeAndModTime;
  options.useRemoteStorage = false;
  options.remoteStorage = std::nullopt;
  return options;
}

bool NewVolumeSheetModel::canCreate() const {
  return !mountPath_.empty() && !mountPathError_ && !measuring_ && sizeEditor_.isValid();
}

void NewVolumeSheetModel::applyChosenFolder(std::optional<std::string> path) {
  if (!path) return;
  choose(*path);
}

void NewVolumeSheetModel::nameEdited(std::string text) {
  name_ = std::move(text);
  hasUserEditedName_ = true;
  changed_.emit();
}

bool NewVolumeSheetModel::create() {
  if (!canCreate()) return false;
  Volume volume(Uuid::random(), sizeEditor_.size(), mountPath_, customName(name_, mountPath_), defaultOptions());
  // The action may close the sheet and drop its last owner.
  const std::shared_ptr<NewVolumeSheetModel> self = shared_from_this();
  // The lock keeps the creator alive for the length of the call; the sheet does not own it.
  if (const auto creator = creator_.lock()) creator->performCreate(volume);
  return true;
}

void NewVolumeSheetModel::choose(std::string_view path) {
  mountPath_ = withoutTrailingSlash(path);
  mountPathError_ = mountFolderError(mountPath_, existingMountPaths_, probes_);
  if (!hasUserEditedName_) name_ = Volume::uniqueName(folderName(mountPath_), existingNames_);
  // The content of the folder chosen before no longer counts.
  measureStop_.request_stop();
  // The stop request alone is not enough: a measure that has already finished may still be on its
  // way back, and the new number makes measured() drop it.
  ++generation_;
  folderSizeBytes_ = 0;
  sizeEditor_.setFloorMB(std::nullopt);
  sizeEditor_.setContentBytes(std::nullopt);
  if (mountPath_.empty()) {
    // The dropped measure can no longer clear this flag and no new one starts, so without this
    // line the sheet would go on showing a measure in progress.
    measuring_ = false;
    sizeEditor_.setSize(kSizeWithoutContent);
  } else {
    startMeasure();
  }
  changed_.emit();
}

void NewVolumeSheetModel::startMeasure() {
  measuring_ = true;
  const std::uint64_t generation = generation_;
  std::string path = mountPath_;
  FolderMeasurer measure = context_->measureFolder;
  if (!measure) measure = [](const std::string& folder, std::stop_token stop) { return measureFolder(folder, stop); };
  // A closed sheet needs no measure of a large tree: its scope stops the measure.
  measureStop_ = scope_.spawn([this, generation, &path, &measure] {
    // The lambda holds the two locals by reference and moves them into the coroutine's own
    // parameters, so it has to run before startMeasure() returns; from then on the coroutine's
    // frame owns them.
    return measureFolderOffMain(generation, std::move(path), std::move(measure));
  });
}

async::Task<void> NewVolumeSheetModel::measureFolderOffMain(std::uint64_t generation, std::string path,
                                                            FolderMeasurer measure) {
  // Captures copies and not the model, whose members belong to the main executor.
  auto work = [path, measure](std::stop_token stop) -> FolderMeasure {
    try {
      return measure(path, stop);
    } catch (const std::exception&) {
      return FolderMeasure{};  // an unmeasurable folder counts as one without content
    }
  };
  const FolderMeasure result = co_await async::offMain(std::move(work));
  measured(generation, result);
}

void NewVolumeSheetModel::measured(std::uint64_t generation, FolderMeasure measure) {
  // An overtaken measure must not even clear measuring_, which by now speaks for the newer choice.
  if (generation != generation_) return;
  measuring_ = false;
  folderSizeBytes_ = measure.hasContent ? measure.bytes : 0;
  // The floor equals the suggested size: 200 MiB of content give 300 MB for both. Content of zero
  // bytes sets no floor but still gets the minimum size, not the 4 GB of a folder without content.
  const std::optional<std::int64_t> floor =
      folderSizeBytes_ > 0 ? std::optional<std::int64_t>(defaultSizeMB(folderSizeBytes_)) : std::nullopt;
  sizeEditor_.setFloorMB(floor);
  sizeEditor_.setContentBytes(folderSizeBytes_ > 0 ? std::optional<std::int64_t>(folderSizeBytes_) : std::nullopt);
  sizeEditor_.setSize(measure.hasContent ? VolumeSize{defaultSizeMB(folderSizeBytes_), SizeUnit::MB}
                                         : kSizeWithoutContent);
  changed_.emit();
}

}  // namespace tolvane::app
