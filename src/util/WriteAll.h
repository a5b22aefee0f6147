#pragma once

#include <string_view>
#include <system_error>

namespace tolvane {

// Writes every byte of `bytes` to `fd`, going on after short writes and interrupted calls. Returns
// the error of the write that failed (the bytes before it are written), nothing on success.
[[nodiscard]] std::error_code writeAll(int fd, std::string_view bytes);

}  // namespace tolvane
