#pragma once

#include <filesystem>
#include <string_view>

namespace tolvane {

// How far a replacement must have reached before `writeFileAtomically` returns.
enum class Durability {
  // The new content replaces the old in one step; a crash may still lose it.
  atomic,
  // As `atomic`, and the file's data and its directory entry are on the disk.
  durable,
};

// Replaces `target` with `bytes` so that a reader sees either the old file or the new one, never a
// part: the bytes go into a unique temporary file in the same directory, which is then renamed over
// the target. With `Durability::durable` the temporary file is flushed before the rename and the
// directory after it. The parent directory must exist. The new file is private to its owner (0600).
// Failures are std::system_error carrying the errno of the call that failed; the temporary file is
// removed again on every failure.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, Durability durability);

}  // namespace tolvane
