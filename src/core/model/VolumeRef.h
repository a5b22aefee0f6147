#pragma once

#include "core/model/ProcessContext.h"
#include "core/model/ResolvedRef.h"
#include "core/model/Volume.h"
#include "observability/TolvaneError.h"

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Turns what a user typed to name a volume (a path, "~/...", a display name or a "ram://" link)
// into a registered volume, a free path or a failed link.
class VolumeRef {
 public:
  class ResolutionError : public TolvaneError {
   public:
    enum class Case { notFound };

    // notFound: no volume for the reference, which is kept unchanged.
    explicit ResolutionError(std::string reference);

    [[nodiscard]] const std::string& reference() const { return reference_; }
    [[nodiscard]] std::optional<std::string> errorDescription() const override;
    [[nodiscard]] std::string_view typeName() const override { return "ResolutionError"; }
    [[nodiscard]] std::string_view caseName() const override { return "notFound"; }

   private:
    std::string reference_;
  };

  // In order: the "ram://" link form (by name only), the path form (normalised, then compared
  // byte for byte with each mount path), the name form (the reference as typed), else a free
  // path. Reads the current directory and home folders through `context`. A relative reference
  // when the current directory cannot be read (deleted) is still matched by name; only when it
  // names no volume either, the std::system_error of the current directory is thrown (no free
  // path can be made of it).
  [[nodiscard]] static ResolvedRef resolveRef(std::string_view reference, const std::vector<Volume>& volumes,
                                              const ProcessContext& context = ProcessContext::current());
  // The registered volume, or ResolutionError for a free path, an unknown link, or a relative
  // reference that names no volume when there is no current directory.
  [[nodiscard]] static Volume resolveVolume(std::string_view reference, const std::vector<Volume>& volumes,
                                            const ProcessContext& context = ProcessContext::current());

  // A reference as an absolute path: "~" and "~user" expanded, a relative path put under the
  // current directory, "." and ".." resolved and doubled or trailing "/" dropped, all lexically
  // (symbolic links are not followed). An unknown "~user" stays as typed, relative.
  [[nodiscard]] static std::string normalizedPath(std::string_view reference, const ProcessContext& context);
  // The first volume whose custom name matches (case-insensitively), else the first whose mount
  // folder's own name does: a custom name wins over an earlier folder name.
  [[nodiscard]] static const Volume* lookUpName(std::string_view name, const std::vector<Volume>& volumes);
};

}  // namespace tolvane
