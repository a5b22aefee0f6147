/*
 * Replaces a file so that readers find either the old content or the new, not a mixture. The bytes
 * go to a temporary file, which is then renamed over the target; a failure up to the rename leaves
 * the target as it was. A durable write also flushes the file before the rename and the directory
 * after it.
 */
#include "core/persistence/AtomicFile.h"

#include "util/WriteAll.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tolvane {
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

void syncDirectory(const std::filesystem::path& directory) {
  platform::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail(errno, "cannot open directory " + directory.string());
  if (::fsync(fd.get()) != 0) fail(errno, "cannot flush directory " + directory.string());
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, Durability durability) {
  const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // The temporary file sits beside the target because `rename` cannot cross file systems.
  // `mkostemp` fills in the X's in place, so `temporary` then holds the real name.
  std::string temporary = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
  platform::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) fail(errno, "cannot create a temporary file beside " + target.string());
  try {
    if (const auto error = writeAll(fd.get(), bytes)) fail(error.value(), "cannot write " + temporary);
    if (durability == Durability::durable && ::fsync(fd.get()) != 0) fail(errno, "cannot flush " + temporary);
    // A failing close of a file just written is an error (NFS reports deferred write errors there).
    if (::close(fd.release()) != 0) fail(errno, "cannot close " + temporary);
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail(errno, "cannot replace " + target.string());
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // By now the target is replaced, so an exception from here does not mean that the old content is
  // still there.
  if (durability == Durability::durable) syncDirectory(directory);
}

}  // namespace tolvane
