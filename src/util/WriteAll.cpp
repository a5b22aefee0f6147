/*
 * Loops over write, dropping from the front of the view what each call took; an empty view makes
 * no call and succeeds.
 */
#include "util/WriteAll.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tolvane {

std::error_code writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace tolvane
