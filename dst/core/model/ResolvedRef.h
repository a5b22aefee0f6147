#pragma once

#include "core/model/Volume.h"

#include <string>
#include <variant>

namespace tolvane {

// What a user's volume reference names: a registered volume, a free path (normalised, absolute)
// that no volume covers or is named after, or a "ram://" link whose name no volume has.
class ResolvedRef {
 public:
  struct Registered {
    Volume volume;
    bool operator==(const Registered&) const = default;
  };
  struct FreePath {
    std::string path;
    bool operator==(const FreePath&) const = default;
  };
  struct Unknown {
    std::string originalRef;
    bool operator==(const Unknown&) const = default;
  };

  [[nodiscard]] static ResolvedRef registered(Volume volume) { return ResolvedRef(Registered{std::move(volume)}); }
  [[nodiscard]] static ResolvedRef freePath(std::string path) { return ResolvedRef(FreePath{std::move(path)}); }
  [[nodiscard]] static ResolvedRef unknown(std::string originalRef) { return ResolvedRef(Unknown{std::move(originalRef)}); }

  [[nodiscard]] const std::variant<Registered, FreePath, Unknown>& value() const { return value_; }
  // The volume of `registered`, else null.
  [[nodiscard]] const Volume* volume() const {
    const auto* registered = std::get_if<Registered>(&value_);
    return registered ? &registered->volume : nullptr;
  }
  [[nodiscard]] const std::string* freePath() const {
    const auto* free = std::get_if<FreePath>(&value_);
    return free ? &free->path : nullptr;
  }
  [[nodiscard]] const std::string* unknownRef() const {
    const auto* unknown = std::get_if<Unknown>(&value_);
    return unknown ? &unknown->originalRef : nullptr;
  }

  bool operator==(const ResolvedRef&) const = default;

 private:
  explicit ResolvedRef(std::variant<Registered, FreePath, Unknown> value) : value_(std::move(value)) {}

  std::variant<Registered, FreePath, Unknown> value_;
};

}  // namespace tolvane
