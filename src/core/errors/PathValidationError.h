#pragma once

#include "platform/RootOnlyFolder.h"

#include <exception>
#include <string>
#include <string_view>
#include <variant>

namespace tolvane {

// A chosen mount path is unusable. Reaches users only inside `MountError` / `VolumeCreationError`
// case `invalidPath`, so it is not a `TolvaneError` itself.
class PathValidationError final : public std::exception {
 public:
  struct AlreadyMounted {
    static constexpr std::string_view kName = "alreadyMounted";
    std::string path;
    bool operator==(const AlreadyMounted&) const = default;
  };
  struct DuplicateOfExistingVolume {
    static constexpr std::string_view kName = "duplicateOfExistingVolume";
    std::string path;
    bool operator==(const DuplicateOfExistingVolume&) const = default;
  };
  struct ParentMissing {
    static constexpr std::string_view kName = "parentMissing";
    bool operator==(const ParentMissing&) const = default;
  };
  struct NonDirectory {
    static constexpr std::string_view kName = "nonDirectory";
    bool operator==(const NonDirectory&) const = default;
  };
  struct ReservedLocation {
    static constexpr std::string_view kName = "reservedLocation";
    bool operator==(const ReservedLocation&) const = default;
  };
  struct AncestorIsMountPoint {
    static constexpr std::string_view kName = "ancestorIsMountPoint";
    bool operator==(const AncestorIsMountPoint&) const = default;
  };
  struct ContainsMountPoint {
    static constexpr std::string_view kName = "containsMountPoint";
    bool operator==(const ContainsMountPoint&) const = default;
  };
  // Root keeps a volume only where no other user can change the folder, the way to it or what it
  // holds: whoever can rename a folder on the way can point root's later copies elsewhere.
  struct NotRootsAlone {
    static constexpr std::string_view kName = "notRootsAlone";
    std::string path;
    platform::ForeignControl control;
    bool operator==(const NotRootsAlone&) const = default;
  };
  using Case = std::variant<AlreadyMounted, DuplicateOfExistingVolume, ParentMissing, NonDirectory,
                            ReservedLocation, AncestorIsMountPoint, ContainsMountPoint, NotRootsAlone>;

  explicit PathValidationError(Case value);

  [[nodiscard]] static PathValidationError alreadyMounted(std::string path) { return PathValidationError(AlreadyMounted{std::move(path)}); }
  [[nodiscard]] static PathValidationError duplicateOfExistingVolume(std::string path) {
    return PathValidationError(DuplicateOfExistingVolume{std::move(path)});
  }
  [[nodiscard]] static PathValidationError parentMissing() { return PathValidationError(ParentMissing{}); }
  [[nodiscard]] static PathValidationError nonDirectory() { return PathValidationError(NonDirectory{}); }
  [[nodiscard]] static PathValidationError reservedLocation() { return PathValidationError(ReservedLocation{}); }
  [[nodiscard]] static PathValidationError ancestorIsMountPoint() { return PathValidationError(AncestorIsMountPoint{}); }
  [[nodiscard]] static PathValidationError containsMountPoint() { return PathValidationError(ContainsMountPoint{}); }
  [[nodiscard]] static PathValidationError notRootsAlone(std::string path, platform::ForeignControl control) {
    return PathValidationError(NotRootsAlone{std::move(path), std::move(control)});
  }

  [[nodiscard]] const Case& value() const { return value_; }
  [[nodiscard]] std::string errorDescription() const { return text_; }
  [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }
  [[nodiscard]] std::string_view typeName() const { return "PathValidationError"; }
  [[nodiscard]] std::string_view caseName() const;
  // True for `reservedLocation` and `notRootsAlone`: their sentences stand alone; the others are
  // shown behind a "Cannot mount: " or "Cannot create: " prefix.
  [[nodiscard]] bool isSelfContained() const {
    return std::holds_alternative<ReservedLocation>(value_) || std::holds_alternative<NotRootsAlone>(value_);
  }

  bool operator==(const PathValidationError& other) const { return value_ == other.value_; }

 private:
  Case value_;
  std::string text_;
};

}  // namespace tolvane
