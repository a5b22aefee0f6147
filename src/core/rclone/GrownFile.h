#pragma once

#include <filesystem>
#include <stop_token>

namespace tolvane {

// Whether the regular file `file` holds the whole regular file `earlier` as its start: the same
// bytes, and at least as many. So it is `earlier` with something appended (a log a program keeps
// writing to) and lost nothing `earlier` held. Reads both only as far as `earlier` goes, a chunk at
// a time, and throws OperationCancelled when `stop` is requested before a chunk. False when either
// is gone or is not a regular file (a link, a folder), or `file` ends before `earlier` does. Throws
// std::system_error when one cannot be read.
[[nodiscard]] bool grewFrom(const std::filesystem::path& file, const std::filesystem::path& earlier,
                            std::stop_token stop);

}  // namespace tolvane
