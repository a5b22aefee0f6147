#pragma once

#include "app/state/LinkOpening.h"
#include "app/state/ObservableValue.h"
#include "core/model/Volume.h"
#include "core/model/VolumeRuntime.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::app {

class ErrorReporter;
class VolumeOptionsViewModel;

// The state of the detail screen's header: the in-place rename of the volume and what the name and
// folder rows show. Renaming writes only the draft's custom name (the screen applies it); the
// committed volume is the baseline of the asterisk and the folder the path row opens. Main executor.
class VolumeDetailHeaderModel {
 public:
  // `alerts`: where a folder that opened nothing is said (none: only logged).
  explicit VolumeDetailHeaderModel(std::shared_ptr<VolumeOptionsViewModel> editor,
                                   std::shared_ptr<ErrorReporter> alerts = nullptr);
  VolumeDetailHeaderModel(const VolumeDetailHeaderModel&) = delete;
  VolumeDetailHeaderModel& operator=(const VolumeDetailHeaderModel&) = delete;

  // The custom name a committed rename stores: none for a text that is blank after trimming blanks
  // and line breaks at both ends, or that is exactly the folder's name (letter case counts).
  [[nodiscard]] static std::optional<std::string> customNameFor(std::string_view edited, std::string_view folderName);

  // What the header says under the folder while the volume's last unmount ended in a partial save
  // (until the next save or mount clears it from the runtime, and only while it is unmounted): the
  // tool's whole sentence on what the saved copy and the folder hold. None otherwise.
  [[nodiscard]] static std::optional<std::string> partialSaveNote(const VolumeRuntime& runtime);

  // A rename is in progress; observers redraw the field on each change.
  ObservableValue<bool> isEditing{false};

  [[nodiscard]] const std::string& editedName() const { return editedName_; }
  // The field's text while renaming.
  void setEditedName(std::string text) { editedName_ = std::move(text); }

  // What the name field shows: the text being edited while renaming, else the draft's name.
  [[nodiscard]] std::string nameFieldText() const;
  // The last component of the draft's mount path (the field's placeholder).
  [[nodiscard]] std::string folderName() const;
  // The draft's custom name differs from the committed one: the asterisk shows.
  [[nodiscard]] bool isNameEdited() const;
  // The committed volume's folder, which the path row shows.
  [[nodiscard]] const std::string& mountPath() const;
  // The path row's click: opens the committed volume's folder in the file manager (LinkOpening); one
  // that nothing opens is logged and said. True when it opened.
  bool openFolder(const LinkOpening::Opener& opener) const;

  // Starts a rename from the draft's name; false when one is already running.
  bool beginEditing();
  // Ends a rename and stores its custom name in the draft; nothing when none is running.
  void commit();
  // Ends a rename and leaves the draft alone; the abandoned text is dropped at the next start.
  void cancel();

  // The editor whose draft and committed volume the header shows (views observe both).
  [[nodiscard]] VolumeOptionsViewModel& editor() const { return *editor_; }

 private:
  std::shared_ptr<VolumeOptionsViewModel> editor_;
  std::shared_ptr<ErrorReporter> alerts_;
  std::string editedName_;
};

}  // namespace tolvane::app
