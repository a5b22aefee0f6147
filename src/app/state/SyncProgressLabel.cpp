/*
 * Builds the progress and finished texts from a byte count and a stage; the short overloads format
 * the count and pass it on to the longer ones.
 */
#include "app/state/SyncProgressLabel.h"

#include "util/ByteCountFormat.h"

namespace tolvane::app::SyncProgressLabel {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kSaved = "Saved";
constexpr std::string_view kSavedSeparator = " \u00B7 ";

}  // namespace

std::string_view verb(SaveSyncStage stage) { return stage == SaveSyncStage::reimporting ? "Reimporting" : "Saving"; }

std::string formattedBytes(std::int64_t bytes) { return formatByteCount(bytes); }

std::string label(std::int64_t bytes, SaveSyncStage stage) { return label(bytes, stage, formattedBytes(bytes)); }

// The number alone picks the form and `formatted` is only printed, so both must describe the same
// count. With 0 bytes, `formatted` is ignored and the text is "Saving…".
std::string label(std::int64_t bytes, SaveSyncStage stage, std::string_view formatted) {
  std::string text(verb(stage));
  if (bytes <= 0) return text.append(kEllipsis);
  return text.append(" ").append(formatted);
}

std::string savedLabel(std::int64_t bytes) { return savedLabel(bytes, formattedBytes(bytes)); }

std::string savedLabel(std::int64_t bytes, std::string_view formatted) {
  std::string text(kSaved);
  // Here `formatted` is dropped as well, leaving no separator behind.
  if (bytes < 1) return text;
  return text.append(kSavedSeparator).append(formatted);
}

}  // namespace tolvane::app::SyncProgressLabel
