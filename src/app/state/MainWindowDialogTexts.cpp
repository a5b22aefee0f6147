#include "app/state/MainWindowDialogTexts.h"

#include "app/state/MiddleTruncation.h"
#include "core/errors/SyncError.h"

namespace tolvane::app {

std::string MainWindowDialogTexts::genericErrorMessage(const TolvaneError* error) {
  if (error == nullptr) return {};
  const std::optional<std::string> description = error->errorDescription();
  // An error that has no description still gets a sentence, so its alert is not blank.
  if (!description) return std::string(unexpectedError);
  return truncateMiddleLines(*description);
}

std::string MainWindowDialogTexts::recoveredMessage(const std::optional<std::string>& recoveredPath) {
  if (!recoveredPath) return {};
  // The error is built only to read its description, which keeps the wording in SyncError.
  const std::optional<std::string> description = SyncError::partialSaveDataPreserved(*recoveredPath).errorDescription();
  return truncateMiddleLines(description ? *description : std::string(recoveredFallback));
}

std::string MainWindowDialogTexts::toolInstalledMessage(std::string_view launcherPath) {
  std::string text = "The tool has been installed at \"";
  text += launcherPath;
  text += "\".\nRun \"tolvane --help\" in terminal to learn more.";
  return text;
}

std::string MainWindowDialogTexts::unmountConfirmTitle(const std::optional<Volume>& volume) {
  return "Unmount " + (volume ? volume->name() : std::string("Volume")) + "?";
}

std::string MainWindowDialogTexts::deleteDialogTitle(const std::optional<std::string>& volumeName) {
  return "Destroy \"" + volumeName.value_or("Volume") + "\"?";
}

}  // namespace tolvane::app
