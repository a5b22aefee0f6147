/*
 * Replaces files in one step, and reads files, flushes folders and file systems, and creates
 * private folders. An atomic write fills a temporary file in the target's own folder and renames
 * it over the target, so a reader finds the old content or the new, never a part. Its failures are
 * AtomicWriteErrors that name the step; the other functions return an error_code or throw a system
 * error.
 */
#include "util/FileIO.h"

#include "util/SystemError.h"
#include "util/UniqueFd.h"
#include "util/Uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tolvane {
namespace {

using Step = AtomicWriteError::Step;

[[noreturn]] void fail(Step step, int error, const std::string& what) { throw AtomicWriteError(step, error, what); }

// Opens a fresh, private temporary file "." + name + ".<random>" in `directory`; O_EXCL and
// O_NOFOLLOW, so neither an existing file nor a planted link is ever written through.
std::pair<UniqueFd, std::string> createTemporary(int directory, std::string_view name) {
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string temporary = "." + std::string(name) + "." + Uuid::random().string().substr(0, 8);
    // Mode 0600 keeps other users out until the final mode is set. Being in the target's folder
    // keeps the later rename within one directory.
    UniqueFd fd(::openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return {std::move(fd), std::move(temporary)};
    // Only a name already taken is worth another random one; other errors end the loop at once.
    // After 100 collisions EEXIST itself is reported.
    if (errno != EEXIST) break;
  }
  fail(Step::createTemporary, errno, "cannot create a temporary file beside " + std::string(name));
}

}  // namespace

// `directory` stays the caller's and is not closed here. For a durable write it must be a
// descriptor that fsync accepts, which one opened with O_PATH is not.
void writeFileAtomicallyAt(int directory, std::string_view name, std::string_view bytes, mode_t mode,
                           Durability durability) {
  auto [fd, temporary] = createTemporary(directory, name);
  try {
    // The exact mode, not the one the umask leaves; set before any byte is in the file.
    if (::fchmod(fd.get(), mode) != 0) fail(Step::createTemporary, errno, "cannot set the mode of " + temporary);
    if (const auto error = writeAll(fd.get(), bytes)) fail(Step::write, error.value(), "cannot write " + temporary);
    // Must come before the rename: otherwise a crash could leave the target's name on a file whose
    // bytes never reached the disk.
    if (durability == Durability::durable && ::fsync(fd.get()) != 0) fail(Step::flush, errno, "cannot flush " + temporary);
    // A failing close of a file just written is an error (NFS reports deferred write errors there).
    if (::close(fd.release()) != 0) fail(Step::close, errno, "cannot close " + temporary);
    if (::renameat(directory, temporary.c_str(), directory, std::string(name).c_str()) != 0) {
      fail(Step::rename, errno, "cannot replace " + std::string(name));
    }
  } catch (...) {
    ::unlinkat(directory, temporary.c_str(), 0);
    // The result of the unlink is ignored, so the caller gets the error that stopped the write.
    throw;
  }
  // Outside the try because the new file is already in place and no temporary one is left. A
  // failure here means the target was replaced, but the replacement may not survive a crash.
  if (durability == Durability::durable && ::fsync(directory) != 0) {
    fail(Step::flushDirectory, errno, "cannot flush the folder of " + std::string(name));
  }
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                         Durability durability) {
  // A bare file name has an empty parent path, which open would refuse; "." stands for the current
  // folder.
  const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // A flush needs a readable descriptor; a plain replacement only a handle on the folder, so a
  // folder the writer may change but not list still works.
  const int access = durability == Durability::durable ? O_RDONLY : O_PATH;
  UniqueFd folder(::open(directory.c_str(), access | O_DIRECTORY | O_CLOEXEC));
  if (!folder) fail(Step::openDirectory, errno, "cannot open directory " + directory.string());
  try {
    writeFileAtomicallyAt(folder.get(), target.filename().string(), bytes, mode, durability);
  } catch (const AtomicWriteError& error) {
    // The same failure, told with the whole path.
    std::string what;
    switch (error.step()) {
      case Step::openDirectory:
      case Step::createTemporary:
        what = "cannot create a temporary file beside " + target.string();
        break;
      case Step::write:
        what = "cannot write a temporary file beside " + target.string();
        break;
      case Step::flush:
        what = "cannot flush a temporary file beside " + target.string();
        break;
      case Step::close:
        what = "cannot close a temporary file beside " + target.string();
        break;
      case Step::rename:
        what = "cannot replace " + target.string();
        break;
      case Step::flushDirectory:
        what = "cannot flush directory " + directory.string();
        break;
    }
    // Step and error code pass through unchanged, so callers can decide by them whichever function
    // they used.
    throw AtomicWriteError(error.step(), error.code().value(), what);
  }
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    error = lastErrno();
    return std::nullopt;
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    // End of file. An empty file therefore gives an empty string, while none always comes with
    // `error` set.
    if (count == 0) return content;
    if (count < 0) {
      if (errno == EINTR) continue;
      error = lastErrno();  // EISDIR for a folder, EIO, ...
      // What was read so far is dropped; a caller never gets partial content.
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::error_code error;
  auto content = readWholeFile(path, error);
  if (!content) throw std::system_error(error, "cannot read " + path.string());
  return *std::move(content);
}

// Makes created, renamed and removed entries of this one folder durable; the contents of the files
// in it need their own flush.
void fsyncDirectory(const std::filesystem::path& directory) {
  const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throwErrno("cannot open directory " + directory.string());
  if (::fsync(fd.get()) != 0) throwErrno("cannot flush directory " + directory.string());
}

void syncFileSystem(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throwErrno("cannot open " + path.string());
  // Flushes everything pending on the file system that holds `path`, not just that file, so it can
  // take long when other writers are busy.
  if (::syncfs(fd.get()) != 0) throwErrno("cannot flush the file system of " + path.string());
}

std::error_code writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may accept fewer bytes than offered: if it takes 4 of 10, the next round offers the
    // other 6. After an error the bytes already accepted stay in the file.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return lastErrno();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::error_code createPrivateDirectories(const std::filesystem::path& directory) {
  // Ends the recursion for a relative path, as the parent of "a" is empty.
  if (directory.empty()) return {};
  struct stat info {};
  // stat follows links, so a link to a folder counts as one. An existing folder keeps its mode,
  // even if that is wider than 0700.
  if (::stat(directory.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
  }
  // Parents come first, since mkdir makes one level only: with /a present, "/a/b/c" makes b and
  // then c. A failure further down leaves the folders made so far.
  if (const auto error = createPrivateDirectories(directory.parent_path())) return error;
  // Another process may make the same folder at the same moment.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return lastErrno();
  return {};
}

}  // namespace tolvane
