/*
 * Runs the in-place rename on the shared editor: beginEditing copies the draft's name into a text
 * of its own, the field edits that text, and commit turns it into the draft's custom name, while
 * cancel only ends the mode. The draft therefore stays unchanged during typing, and the committed
 * volume is only read here.
 */
#include "app/state/VolumeDetailHeaderModel.h"

#include "app/state/VolumeOptionsViewModel.h"
#include "frontend/ErrorQueries.h"
#include "util/Utf8.h"

#include <utility>

namespace tolvane::app {

VolumeDetailHeaderModel::VolumeDetailHeaderModel(std::shared_ptr<VolumeOptionsViewModel> editor,
                                                 std::shared_ptr<ErrorReporter> alerts)
    : editor_(std::move(editor)), alerts_(std::move(alerts)) {}

std::optional<std::string> VolumeDetailHeaderModel::partialSaveNote(const VolumeRuntime& runtime) {
  // A recorded partial save is not enough: a volume that is mounted or in a transition gets no
  // note even while its runtime still holds that outcome.
  if (runtime.lastUnmountOutcome != UnmountOutcome::partialSave || !runtime.mountState.isUnmounted()) {
    return std::nullopt;
  }
  return frontend::partialUnmountReport({}, runtime.lastSaveChangingFiles, runtime.lastSaveFolderBehind,
                                        runtime.lastSaveNotCopiedBack)
      .description;
}

std::optional<std::string> VolumeDetailHeaderModel::customNameFor(std::string_view edited,
                                                                  std::string_view folderName) {
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(edited);
  // With the folder "Work", " Notes " gives "Notes", while " Work " or a blank text gives none, so
  // typing the folder's name clears a custom name instead of storing a copy of it.
  if (trimmed.empty() || trimmed == folderName) return std::nullopt;
  return std::string(trimmed);
}

std::string VolumeDetailHeaderModel::nameFieldText() const {
  return isEditing.get() ? editedName_ : editor_->draft.get().name();
}

std::string VolumeDetailHeaderModel::folderName() const { return lastPathComponent(editor_->draft.get().mountPath()); }

bool VolumeDetailHeaderModel::isNameEdited() const {
  return editor_->draft.get().customName != editor_->committedVolume.get().customName;
}

const std::string& VolumeDetailHeaderModel::mountPath() const { return editor_->committedVolume.get().mountPath(); }

bool VolumeDetailHeaderModel::openFolder(const LinkOpening::Opener& opener) const {
  return LinkOpening::openFolder(opener, editor_->committedVolume.get(), alerts_);
}

bool VolumeDetailHeaderModel::beginEditing() {
  // Starting again would overwrite what the user has typed so far.
  if (isEditing.get()) return false;
  editedName_ = editor_->draft.get().name();
  isEditing.set(true);
  return true;
}

void VolumeDetailHeaderModel::commit() {
  // A focus loss that follows a cancel or an earlier commit ends here and writes nothing.
  if (!isEditing.get()) return;
  Volume edited = editor_->draft.get();
  edited.customName = customNameFor(editedName_, lastPathComponent(edited.mountPath()));
  // Editing ends before the draft's observers run, so a focus change they cause commits nothing.
  isEditing.set(false);
  editor_->draft.set(std::move(edited));
}

void VolumeDetailHeaderModel::cancel() { isEditing.set(false); }

}  // namespace tolvane::app
