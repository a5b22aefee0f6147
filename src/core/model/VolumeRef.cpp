#include "core/model/VolumeRef.h"

#include "util/PercentDecoding.h"

#include <exception>
#include <optional>
#include <system_error>
#include <vector>

namespace tolvane {
namespace {

std::string expandTilde(std::string_view reference, const ProcessContext& context) {
  if (!reference.starts_with('~')) return std::string(reference);
  const auto slash = reference.find('/');
  const auto user = reference.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  const auto rest = slash == std::string_view::npos ? std::string_view() : reference.substr(slash);
  const auto home = user.empty() ? context.home() : context.homeOfUser(user);
  if (!home) return std::string(reference);
  return *home + std::string(rest);
}

// Lexical: "." dropped, ".." removes the component before it (never above the root), empty
// components dropped.
std::string standardized(std::string_view absolutePath) {
  std::vector<std::string_view> components;
  std::size_t position = 0;
  while (position <= absolutePath.size()) {
    auto slash = absolutePath.find('/', position);
    if (slash == std::string_view::npos) slash = absolutePath.size();
    const auto component = absolutePath.substr(position, slash - position);
    position = slash + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(component);
  }
  if (components.empty()) return "/";
  std::string result;
  for (const auto component : components) {
    result += '/';
    result += component;
  }
  return result;
}

}  // namespace

VolumeRef::ResolutionError::ResolutionError(std::string reference) : reference_(std::move(reference)) {
  setWhat(*errorDescription());
}

std::optional<std::string> VolumeRef::ResolutionError::errorDescription() const {
  return "no volume matches '" + reference_ + "' in the repository";
}

std::string VolumeRef::normalizedPath(std::string_view reference, const ProcessContext& context) {
  auto path = expandTilde(reference, context);
  if (!path.starts_with('/')) path = context.currentDirectory() + "/" + path;
  return standardized(path);
}

const Volume* VolumeRef::lookUpName(std::string_view name, const std::vector<Volume>& volumes) {
  for (const auto& volume : volumes) {
    if (volume.customName && Volume::namesMatch(*volume.customName, name)) return &volume;
  }
  for (const auto& volume : volumes) {
    if (Volume::namesMatch(lastPathComponent(volume.mountPath()), name)) return &volume;
  }
  return nullptr;
}

ResolvedRef VolumeRef::resolveRef(std::string_view reference, const std::vector<Volume>& volumes,
                                  const ProcessContext& context) {
  if (reference.starts_with(Volume::urlScheme) && reference.size() > Volume::urlScheme.size()) {
    // A link names a volume and never falls back to a path.
    const auto rest = reference.substr(Volume::urlScheme.size());
    const auto name = percentDecode(rest).value_or(std::string(rest));
    if (const auto* volume = lookUpName(name, volumes)) return ResolvedRef::registered(*volume);
    return ResolvedRef::unknown(std::string(reference));
  }

  // Without a working directory (it was deleted) a relative reference cannot be a path; it can
  // still be a name.
  std::optional<std::string> path;
  std::exception_ptr noPath;
  try {
    path = normalizedPath(reference, context);
  } catch (const std::system_error&) {
    noPath = std::current_exception();
  }
  // Linux file names are bytes: equal paths are equal byte strings.
  for (const auto& volume : volumes) {
    if (path && volume.mountPath() == *path) return ResolvedRef::registered(volume);
  }
  if (const auto* volume = lookUpName(reference, volumes)) return ResolvedRef::registered(*volume);
  // No free path can be made of it: only a caller that wants one hears why.
  if (!path) std::rethrow_exception(noPath);
  return ResolvedRef::freePath(std::move(*path));
}

Volume VolumeRef::resolveVolume(std::string_view reference, const std::vector<Volume>& volumes,
                                const ProcessContext& context) {
  std::optional<ResolvedRef> resolved;
  try {
    resolved = resolveRef(reference, volumes, context);
  } catch (const std::system_error&) {
    // A relative reference without a working directory that names no volume names nothing.
    throw ResolutionError(std::string(reference));
  }
  if (const auto* volume = resolved->volume()) return *volume;
  throw ResolutionError(std::string(reference));
}

}  // namespace tolvane
