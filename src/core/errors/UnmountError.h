#pragma once

#include "core/errors/HelperError.h"
#include "observability/TolvaneError.h"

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
  using Case = std::variant<HelperRefused, UnmountFailed, FolderBehind>;

  explicit UnmountError(Case value);
  // transportFailure → unmountFailed(message); every other case → helperRefused(message).
  explicit UnmountError(const HelperError& error);

  [[nodiscard]] static UnmountError helperRefused(std::string message) { return UnmountError(HelperRefused{std::move(message)}); }
  [[nodiscard]] static UnmountError unmountFailed(std::string reason) { return UnmountError(UnmountFailed{std::move(reason)}); }
  [[nodiscard]] static UnmountError folderBehind(std::string reason) { return UnmountError(FolderBehind{std::move(reason)}); }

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
