#pragma once

#include <filesystem>
#include <string_view>

namespace tolvane {

// Copies the regular file `from` to `to` as it reads now, whether or not it changes meanwhile: for
// a file that kept changing while a transfer read it and that rclone then removed from the
// destination ("corrupted on transfer"), where no earlier version exists to keep. The copy is
// written beside `to` under the partial suffix (which no transfer carries) and renamed into place,
// with the mode bits a transfer carries and the modification time `from` had before the read, so a
// later transfer compares it with what the file became and copies it again. Returns false, doing
// nothing, when `from` is gone or is not a regular file (a link, a folder) by now. Throws
// std::system_error when the copy cannot be written.
bool copyAsItReads(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes what is left to read of the open file `from` into `to`, a chunk at a time, going on after
// short writes and interrupted calls. Throws std::system_error: "reading <fromName>" or "writing
// <toName>".
void copyRest(int from, int to, std::string_view fromName, std::string_view toName);

}  // namespace tolvane
