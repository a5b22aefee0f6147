#pragma once

#include "core/errors/HelperError.h"
#include "observability/TolvaneError.h"

#include <optional>
#include <string>
#include <variant>

namespace tolvane {

// Failure of unmounting.
class UnmountError final : public TolvaneError {
 public:
  struct HelperRefused {
    static constexpr std::string_view kName = "helperRefused";
    std::string message;
    bool operator==(const HelperRefused&) const = default;
  };
  struct UnmountFailed {
    static constexpr std::string_view kName = "unmountFailed";
    std::string reason;
    bool operator==(const UnmountFailed&) const = default;
  };
  // Unmounted without a save, but the last save could not be copied back into the folder, which
  // still has older content; the markers stay, so the next mount restores that save.
  struct FolderBehind {
    static constexpr std::string_view kName = "folderBehind";
    std::string reason;
    bool operator==(const FolderBehind&) const = default;
  };
  // Root's volume whose path no longer leads to the file system mounted for it (a folder on the way
  // moved, or replaced by a link): nothing was saved, unmounted, deleted or mounted.
  struct NotAtItsPath {
    static constexpr std::string_view kName = "notAtItsPath";
    enum class Step { save, unmount, remove, mount };
    Step step = Step::unmount;
    std::string name;
    std::string path;
    // Where the mount table shows it now; none when it cannot be told.
    std::optional<std::string> where;
    // The file system is mounted nowhere any more, and the path leads to something else.
    bool gone = false;
    bool operator==(const NotAtItsPath&) const = default;
  };
  using Case = std::variant<HelperRefused, UnmountFailed, FolderBehind, NotAtItsPath>;

  explicit UnmountError(Case value);
  // transportFailure → unmountFailed(message); every other case → helperRefused(message).
  explicit UnmountError(const HelperError& error);

  [[nodiscard]] static UnmountError helperRefused(std::string message) { return UnmountError(HelperRefused{std::move(message)}); }
  [[nodiscard]] static UnmountError unmountFailed(std::string reason) { return UnmountError(UnmountFailed{std::move(reason)}); }
  [[nodiscard]] static UnmountError folderBehind(std::string reason) { return UnmountError(FolderBehind{std::move(reason)}); }
  [[nodiscard]] static UnmountError notAtItsPath(NotAtItsPath::Step step, std::string name, std::string path,
                                                 std::optional<std::string> where, bool gone = false) {
    return UnmountError(NotAtItsPath{step, std::move(name), std::move(path), std::move(where), gone});
  }

  // Whether a refusal text says the volume is busy: "resource busy" (EBUSY, as the helper and
  // macOS word it) or "target is busy" (util-linux umount), in any letter case.
  [[nodiscard]] static bool isResourceBusyMessage(std::string_view text);
  // For helperRefused, whether its message says busy; never for unmountFailed.
  [[nodiscard]] bool isResourceBusy() const;

  [[nodiscard]] const Case& value() const { return value_; }

  [[nodiscard]] std::optional<std::string> errorDescription() const override { return std::string(what()); }
  [[nodiscard]] std::optional<TelemetryProperties> telemetryProperties() const override;
  [[nodiscard]] std::string_view typeName() const override { return "UnmountError"; }
  [[nodiscard]] std::string_view caseName() const override;

  bool operator==(const UnmountError& other) const { return value_ == other.value_; }

 private:
  Case value_;
};

}  // namespace tolvane
