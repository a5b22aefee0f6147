#pragma once

#include "core/model/ClaimRole.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tolvane {

// Who holds a volume's claim, as read from its lock file. No role when the line names none we know.
struct ClaimHolder {
  ClaimHolder() = default;
  ClaimHolder(std::optional<ClaimRole> role, std::int32_t pid, std::optional<std::string> operation = std::nullopt)
      : role(role), pid(pid), operation(std::move(operation)) {}

  std::optional<ClaimRole> role;
  std::int32_t pid = 0;
  // What the holder is doing with the volume ("mount", "unmount", "delete"), when its line says.
  std::optional<std::string> operation;

  // "cli pid 4242", or "unknown pid 0" for a holder that could not be read.
  [[nodiscard]] std::string description() const;
  friend bool operator==(const ClaimHolder&, const ClaimHolder&) = default;
};

}  // namespace tolvane
