#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tolvane {

// The one recovery the copy of saved content back into a volume's folder gets: when rclone failed
// there with a local file-system error, clear the immutable flags below the folder and let the
// caller try once more.
struct MountPathReplacement {
  // Clears the immutable flags below a path. Called from any thread; never reports an error.
  std::function<void(const std::string& path)> stripImmutableFlags = realStripImmutableFlags;
  // Told just before a recovery runs; none in the product's own wiring.
  std::function<void()> onRetry;

  // When rclone's standard error of the failed copy (`stderrText`) reports a local file-system
  // error: calls `onRetry`, then `stripImmutableFlags` with the mount path, and returns true (the
  // caller retries). Any other failure returns false and nothing is called. Only rclone's error
  // lines are read, so a file whose name looks like an error changes nothing.
  [[nodiscard]] bool recoverIfEPERM(const std::string& mountPath, std::string_view stderrText) const;

  // Does nothing. Linux has no user-immutable flag: its immutable attribute (chattr +i) can be set
  // and cleared only with CAP_LINUX_IMMUTABLE, is the kind of protection an administrator puts on
  // files, and the saves run as the volume's user, who could not clear it anyway. The retry that
  // follows a recovery stays; it helps with the other local errors (files that came and went).
  static void realStripImmutableFlags(const std::string& path) noexcept;
};

}  // namespace tolvane
