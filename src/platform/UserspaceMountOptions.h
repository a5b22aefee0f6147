#pragma once

#include <optional>
#include <string>

namespace tolvane::platform {

// Options that only user space reads (x-gvfs-hide: hidden from file managers) live in libmount's
// utab (/run/mount/utab), keyed by mount point. A mount made on a descriptor path (mount --no-mtab
// /proc/self/fd/N) records none, so whoever mounted records them for the real mount point itself,
// once the mount is made; the kernel's own path of the mount is written, nothing is resolved.
namespace UserspaceMountOptions {

// Records `options` for the tmpfs of `source` at `mountPoint`; the error text when that failed.
[[nodiscard]] std::optional<std::string> record(const std::string& mountPoint, const std::string& source,
                                                const std::string& options);
// Forgets what was recorded for `mountPoint` (nothing to forget is no error).
[[nodiscard]] std::optional<std::string> forget(const std::string& mountPoint);

}  // namespace UserspaceMountOptions
}  // namespace tolvane::platform
