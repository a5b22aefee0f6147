#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvane {

// The one way the programs write, read and flush their own files. Every failure carries the errno
// of the call that failed: std::system_error where a function throws, an error code that must be
// looked at where it returns one.

// How far a replacement must have reached before `writeFileAtomically` returns.
enum class Durability {
  // The new content replaces the old in one step; a crash may still lose it.
  atomic,
  // As `atomic`, and the file's data and its directory entry are on the disk.
  durable,
};

// What `writeFileAtomically` throws: the errno of the call that failed and the step it failed in,
// so that a caller can say in its own words what went wrong. Only a failing `flushDirectory` comes
// after the new content replaced the old; every other step leaves the target as it was.
class AtomicWriteError : public std::system_error {
 public:
  enum class Step { openDirectory, createTemporary, write, flush, close, rename, flushDirectory };

  AtomicWriteError(Step step, int error, const std::string& what)
      : std::system_error(error, std::generic_category(), what), step_(step) {}

  [[nodiscard]] Step step() const { return step_; }

 private:
  Step step_;
};

// Replaces `target` with `bytes` so that a reader sees either the old file or the new one, never a
// part: the bytes go into a fresh temporary file beside the target (created exclusively, never
// through a link), which gets exactly `mode` whatever the umask and is then renamed over the
// target. With `Durability::durable` the temporary file is flushed before the rename and the folder
// after it. The folder must exist. The temporary file is removed again on every failure. Throws
// AtomicWriteError.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                         Durability durability);
// As above, for the entry `name` of the folder open at `directory` (a descriptor the caller checked,
// e.g. opened without following links; it must be readable for `Durability::durable`, which
// flushes it). The folder is never looked up by path again.
void writeFileAtomicallyAt(int directory, std::string_view name, std::string_view bytes, mode_t mode,
                           Durability durability);

// The whole content of `path`. Throws std::system_error with the errno of the open or read that
// failed (ENOENT for a missing file, EISDIR for a folder).
[[nodiscard]] std::string readWholeFile(const std::filesystem::path& path);
// As above, without throwing: none, and `error` set, when the file cannot be read.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::error_code& error);

// Flushes the folder `directory` itself (its entries: names created, renamed or removed in it).
// Throws std::system_error.
void fsyncDirectory(const std::filesystem::path& directory);
// Flushes the whole file system that holds `path` (syncfs). Throws std::system_error.
void syncFileSystem(const std::filesystem::path& path);

// Writes every byte of `bytes` to `fd`, going on after short writes and interrupted calls. Returns
// the error of the write that failed (the bytes before it are written), nothing on success.
[[nodiscard]] std::error_code writeAll(int fd, std::string_view bytes);

// Creates `directory` and its missing parents, each new one 0700 (the data directory and what is
// kept in it are the user's alone); folders that already exist are left as they are. Returns the
// error of the first folder that could not be made, `not_a_directory` when something other than a
// folder stands in the way, and nothing for an empty path.
[[nodiscard]] std::error_code createPrivateDirectories(const std::filesystem::path& directory);

}  // namespace tolvane
