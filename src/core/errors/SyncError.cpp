/*
 * Words the failures of saving and restoring volume content, and hands out what telemetry and
 * error reports take from them. The constructor turns the case into its sentence, and equality
 * compares those sentences, so a change of wording can change which errors count as equal. Files
 * that changed during a save come in three lists, each with its own summary; the long sentence for
 * the user is built on those same summaries. Exit codes and standard-error bytes stay out of the
 * sentence and are reached through the telemetry methods and stderrData().
 */
#include "core/errors/SyncError.h"

#include "core/errors/CaseNameOf.h"
#include "core/errors/ForeignControlText.h"

namespace tolvane {

namespace {

// What a save did with the files that changed while it read them.
std::string changingFilesSentence(const ChangingFiles& changing) {
  // Each list that has files adds a part ending in "; ", so the closing words fit after one, two
  // or three parts. With no files the text would claim a partial save and name nothing, so the
  // caller checks for that first.
  std::string text = "The save is partial: ";
  if (const auto& kept = changing.keptEarlierVersion; !kept.empty()) {
    text += SyncError::keptEarlierSummary(kept) +
            (kept.size() == 1
                 ? ". It kept changing while it was saved, so the saved copy has the version an earlier save left; "
                 : ". They kept changing while they were saved, so the saved copy has the versions an earlier save "
                   "left; ");
  }
  if (const auto& asRead = changing.savedWhileChanging; !asRead.empty()) {
    text += SyncError::savedWhileChangingSummary(asRead) +
            (asRead.size() == 1 ? ". No earlier version of it is kept, so the saved copy has it as it was read "
                                  "while it changed, which may be incomplete; "
                                : ". No earlier version of them is kept, so the saved copy has them as they were "
                                  "read while they changed, which may be incomplete; ");
  }
  // Unlike the part before, this one gives no warning of an incomplete copy: it promises that the
  // whole earlier version is in it. Only files that were merely appended to belong in this list.
  if (const auto& grown = changing.grewWhileSaved; !grown.empty()) {
    text += SyncError::grewWhileSavedSummary(grown) +
            (grown.size() == 1 ? ". The saved copy has it as it was read, which holds all of its earlier version "
                                 "and what was appended to it by then; "
                               : ". The saved copy has them as they were read, which holds all of their earlier "
                                 "versions and what was appended to them by then; ");
  }
  return text + "everything else was saved.";
}

// "N file(s) <one>/<many>: a, b, c, d, e and 2 more".
std::string namedFiles(const std::vector<std::string>& files, std::string_view one, std::string_view many) {
  // Seven files give five names and "and 2 more"; exactly five give no tail. As SyncError equality
  // compares sentences, two lists of the same length that differ only after the fifth name make
  // equal errors.
  constexpr std::size_t kNamed = 5;
  std::string text = std::to_string(files.size()) + (files.size() == 1 ? " file " : " files ");
  text += files.size() == 1 ? one : many;
  text += ": ";
  // An empty list would leave "0 files" and a bare colon, so the two functions that combine the
  // lists skip empty ones.
  for (std::size_t i = 0; i < files.size() && i < kNamed; ++i) text += (i > 0 ? ", " : "") + files[i];
  if (files.size() > kNamed) text += " and " + std::to_string(files.size() - kNamed) + " more";
  return text;
}

struct SyncSentence {
  std::string operator()(const SyncError::SyncFailed& c) const { return "Sync failed: " + c.reason; }
  std::string operator()(const SyncError::Interrupted&) const {
    return "Sync was interrupted because the disk was ejected. Your save may be incomplete \u2014 try ejecting "
           "through the app next time.";
  }
  std::string operator()(const SyncError::PartialSave& c) const {
    std::string text;
    // Must come before the plain `folderBehind` branch, whose text promises an automatic restore
    // at the next mount; here the reader has to copy the files by hand.
    if (c.folderBehind && c.notCopiedBack) {
      text = *c.notCopiedBack;
    } else if (c.folderBehind) {
      text =
          "Your latest changes were saved to Tolvane's internal snapshot, but your folder could not be updated "
          "and still has its previous contents. Your data is safe \u2014 it will be restored automatically the "
          "next time you mount this disk.";
    }
    // When the folder is up to date `text` is still empty here, so the sentence about changing
    // files stands alone, without a leading space. If there are no changing files either, the
    // whole sentence is empty.
    if (c.changing.empty()) return text;
    return text + (text.empty() ? "" : " ") + changingFilesSentence(c.changing);
  }
  std::string operator()(const SyncError::PartialSaveDataPreserved&) const {
    return "The disk was removed, but its last save could not be written to your folder, which still has its "
           "previous contents.\nYour files are safely preserved in an internal path.";
  }
  std::string operator()(const SyncError::NetworkError&) const { return "A network error occurred during sync."; }
};

}  // namespace

// `where` is a ready phrase and goes in as it stands, while `folder` is put in quotes here. what()
// supplies the reason as a clause and copyIn() the closing instructions, which depend on whether a
// local snapshot exists.
SyncError SyncError::notCopiedBack(const std::string& where, const std::string& folder,
                                   const platform::ForeignControl& control, const std::optional<std::string>& snapshot,
                                   ChangingFiles changing) {
  // The volume is down already: what helps now is how to get the content in, not how to mount.
  std::string sentence = "Your latest changes were saved to " + where + ", but not copied back into \"" + folder +
                         "\": " + ForeignControlText::what(control) +
                         ", and root copies nothing into a place another user can change. They stay there; copy "
                         "them into the folder yourself. " +
                         ForeignControlText::copyIn(control, folder, snapshot);
  // `folderBehind` has to be true for the sentence to be shown, as the PartialSave text looks at
  // `notCopiedBack` only then. There are no standard-error bytes, since the copy back was not
  // tried.
  return SyncError(PartialSave{std::nullopt, std::move(changing), true, std::move(sentence)});
}

std::string SyncError::keptEarlierSummary(const std::vector<std::string>& files) {
  return namedFiles(files, "kept its earlier version", "kept their earlier version");
}

std::string SyncError::savedWhileChangingSummary(const std::vector<std::string>& files) {
  return namedFiles(files, "saved while it changed, may be incomplete", "saved while they changed, may be incomplete");
}

std::string SyncError::grewWhileSavedSummary(const std::vector<std::string>& files) {
  return namedFiles(files, "grew while it was saved", "grew while they were saved");
}

// The short form: only the counts and names, without the explanations in the user sentence. Empty
// lists leave no stray "; ", and three empty lists give an empty string.
std::string SyncError::changingFilesSummary(const ChangingFiles& changing) {
  std::string text;
  if (!changing.keptEarlierVersion.empty()) text = keptEarlierSummary(changing.keptEarlierVersion);
  if (!changing.savedWhileChanging.empty()) {
    text += (text.empty() ? "" : "; ") + savedWhileChangingSummary(changing.savedWhileChanging);
  }
  if (!changing.grewWhileSaved.empty()) {
    text += (text.empty() ? "" : "; ") + grewWhileSavedSummary(changing.grewWhileSaved);
  }
  return text;
}

// The text is made from the stored case, as the parameter is already moved from. Two SyncFailed
// errors with the same reason but exit codes 1 and 3 get the same text and so compare equal.
SyncError::SyncError(Case value) : value_(std::move(value)) { setWhat(std::visit(SyncSentence{}, value_)); }

std::optional<std::string> SyncError::stderrData() const {
  if (std::holds_alternative<PartialSaveDataPreserved>(value_)) return std::nullopt;
  return std::visit(
      [](const auto& c) -> std::optional<std::string> {
        // Decided at compile time for each case: one with a `standardError` member returns it,
        // which may still be empty. A new case without that member compiles and yields none, so
        // the field's name matters.
        if constexpr (requires { c.standardError; }) {
          return c.standardError;
        } else {
          return std::nullopt;
        }
      },
      value_);
}

std::optional<TelemetryProperties> SyncError::telemetryProperties() const {
  // get_if gives null for every other case, so only SyncFailed goes on. The test is for the
  // presence of an exit code, not its value: a stored 0 would be sent as well.
  const auto* failed = std::get_if<SyncFailed>(&value_);
  if (failed == nullptr || !failed->exitCode) return std::nullopt;
  return TelemetryProperties{{"exit_code", std::int64_t{*failed->exitCode}}};
}

std::optional<ErrorAttachment> SyncError::telemetryAttachment() const {
  // A network failure's output says nothing a report needs; the data-preserved case has none.
  if (std::holds_alternative<NetworkError>(value_)) return std::nullopt;
  // A copy of the bytes, so moving them into the attachment leaves the error unchanged. Only their
  // presence is tested: an empty but present string still makes an attachment.
  auto bytes = stderrData();
  if (!bytes) return std::nullopt;
  return ErrorAttachment{"rclone-error.log", "text/plain", std::move(*bytes)};
}

std::string_view SyncError::caseName() const { return caseNameOf(value_); }

}  // namespace tolvane
