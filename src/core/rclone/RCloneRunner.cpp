#include "core/rclone/RCloneRunner.h"

#include "core/errors/SyncError.h"
#include "core/model/BuildSettings.h"
#include "core/mounting/RecordedMount.h"
#include "core/persistence/SyncContainerLayout.h"
#include "core/rclone/AsReadCopy.h"
#include "core/rclone/FolderModes.h"
#include "core/rclone/GrownFile.h"
#include "core/rclone/RCloneChildProcess.h"
#include "core/rclone/RCloneOutput.h"
#include "core/rclone/SourceReadCheck.h"
#include "core/rclone/StillCopy.h"
#include "util/Environment.h"
#include "util/OperationCancelled.h"
#include "util/Strings.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

namespace tolvane {
namespace fs = std::filesystem;

namespace {

// How long a child may take to end after SIGTERM before it is killed outright.
constexpr std::chrono::milliseconds kTerminateGrace{3000};
// One read takes what a default pipe holds; a wake-up reads until the pipe is empty (a short read)
// or this many reads have been made, so a busy pipe cannot keep the loop from a stop request.
constexpr std::size_t kReadChunkBytes = 64 * 1024;
constexpr int kMaxReadsPerWakeUp = 16;
// A log file is checked against its cap before every slice of this size, so it never grows much
// beyond the cap however large the reads are.
constexpr std::size_t kLogSliceBytes = 4096;
// A line longer than this (no newline in sight) is handed on in pieces rather than kept growing.
constexpr std::size_t kMaxLineBytes = 1024 * 1024;
// Error lines kept for classification.
constexpr std::size_t kErrorTextHeadBytes = 64 * 1024;
constexpr std::size_t kErrorTextTailBytes = 64 * 1024;

// A byte buffer that keeps its first `head` and last `tail` bytes and counts what fell between.
class HeadTailBuffer {
 public:
  HeadTailBuffer(std::size_t head, std::size_t tail) : headLimit_(head), tailLimit_(tail) {}

  void append(std::string_view bytes) {
    const std::size_t toHead = std::min(bytes.size(), headLimit_ - head_.size());
    head_.append(bytes.substr(0, toHead));
    bytes.remove_prefix(toHead);
    if (bytes.empty()) return;
    tail_.append(bytes);
    if (tail_.size() > 2 * tailLimit_) trimTail();
  }

  [[nodiscard]] std::string contents() {
    trimTail();
    if (skipped_ == 0) return head_ + tail_;
    return head_ + "\n[... " + std::to_string(skipped_) + " bytes left out ...]\n" + tail_;
  }

 private:
  void trimTail() {
    if (tail_.size() <= tailLimit_) return;
    const std::size_t drop = tail_.size() - tailLimit_;
    tail_.erase(0, drop);
    skipped_ += drop;
  }

  std::size_t headLimit_;
  std::size_t tailLimit_;
  std::string head_;
  std::string tail_;
  std::uint64_t skipped_ = 0;
};

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    }
    if ((byte & 0xE0) == 0xC0) {
      length = 2;
      codePoint = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      codePoint = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      codePoint = byte & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 2 && codePoint < 0x80) || (length == 3 && codePoint < 0x800) ||
                          (length == 4 && codePoint < 0x10000);
    if (overlong || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// One log file of a run, opened at its first write and kept open until the run ends. Log files may
// name the volume's files, so they are the user's only (0600). Every error is ignored: a log that
// cannot be written leaves the transfer as it is.
class RunLogFile {
 public:
  explicit RunLogFile(std::optional<fs::path> path) : path_(std::move(path)) {}
  ~RunLogFile() { closeFile(); }
  RunLogFile(const RunLogFile&) = delete;
  RunLogFile& operator=(const RunLogFile&) = delete;

  [[nodiscard]] bool enabled() const { return path_.has_value(); }

  void append(std::string_view bytes) {
    if (!path_) return;
    while (!bytes.empty()) {
      const auto slice = bytes.substr(0, kLogSliceBytes);
      bytes.remove_prefix(slice.size());
      appendSlice(slice);
    }
  }

 private:
  // Empties the file first when it has grown past the cap.
  void appendSlice(std::string_view slice) {
    if (fd_ >= 0) {
      struct stat info {};
      // A file removed under the run is made again, as a fresh open per write would.
      if (::fstat(fd_, &info) != 0 || info.st_nlink == 0) {
        closeFile();
      } else if (S_ISREG(info.st_mode) && info.st_size > RCloneRunner::logCapBytes) {
        [[maybe_unused]] const int ignored = ::ftruncate(fd_, 0);
      }
    }
    if (fd_ < 0) {
      RCloneRunner::truncateIfOverCap(*path_, RCloneRunner::logCapBytes);
      fd_ = ::open(path_->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd_ < 0) return;
    }
    while (!slice.empty()) {
      const ssize_t written = ::write(fd_, slice.data(), slice.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;
      slice.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::optional<fs::path> path_;
  int fd_ = -1;
};

std::string sourcePathOf(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The descriptor N of a local end written "/proc/self/fd/N/." (a folder this process holds); none
// for any other end.
std::optional<int> heldFolderOf(const StorageTarget& target) {
  const auto* local = target.asLocal();
  return local == nullptr ? std::nullopt : RecordedMount::heldFolderOf(local->path);
}

// How rclone names a local end in what it writes: "." for a held folder it was started in.
std::string rcloneSourceName(const StorageTarget& source) {
  return heldFolderOf(source) ? std::string(".") : sourcePathOf(source.rcloneString());
}

// A child started in a held folder and naming it ".": its standard local encoding would turn a
// lone "." into a full-width dot (no name on the disk is ever "." or "..", so nothing else
// changes), and a PWD naming the volume's path would let it take that path instead.
void relativeToHeldFolder(std::vector<std::string>& environment) {
  std::erase_if(environment, [](const std::string& entry) {
    return entry.starts_with("PWD=") || entry.starts_with("RCLONE_LOCAL_ENCODING=");
  });
  environment.emplace_back("RCLONE_LOCAL_ENCODING=Slash");
}

// Whether `line` names `root` itself or a path below it: an occurrence that starts a word (so a
// longer path ending in the same text does not count) and ends the path or continues it.
bool namesPathUnder(std::string_view line, std::string_view root) {
  if (root.empty()) return false;
  constexpr std::string_view kBefore = " \t\"'([=,";
  constexpr std::string_view kAfter = "/:\"') ],\t";
  for (std::size_t at = line.find(root); at != std::string_view::npos; at = line.find(root, at + 1)) {
    if (at > 0 && kBefore.find(line[at - 1]) == std::string_view::npos) continue;
    const std::size_t end = at + root.size();
    if (root == "/" || end == line.size() || kAfter.find(line[end]) != std::string_view::npos) return true;
  }
  return false;
}

// For a source rclone was given as "." (a folder it was started in): it names the files it reads
// there by relative paths ("open sub/f: no such file or directory"), the destination's by absolute
// ones or as the destination. So a line names the source when it opens, or looks at, a relative
// path and names no absolute path and no destination.
bool namesRelativeSourcePath(std::string_view line) {
  if (line.find("destination") != std::string_view::npos) return false;
  constexpr std::string_view kBefore = " \t\"'([=,";
  for (std::size_t at = line.find('/'); at != std::string_view::npos; at = line.find('/', at + 1)) {
    if (at == 0 || kBefore.find(line[at - 1]) != std::string_view::npos) return false;
  }
  for (const std::string_view verb : {"open ", "lstat ", "stat ", "readlink "}) {
    for (std::size_t at = line.find(verb); at != std::string_view::npos; at = line.find(verb, at + 1)) {
      const std::size_t path = at + verb.size();
      if ((at == 0 || kBefore.find(line[at - 1]) != std::string_view::npos) && path < line.size() &&
          line[path] != '/') {
        return true;
      }
    }
  }
  return false;
}

// Everything one run collects from rclone's standard error.
struct StderrCollector {
  HeadTailBuffer bytes{RCloneRunner::stderrKeptHeadBytes, RCloneRunner::stderrKeptTailBytes};
  HeadTailBuffer errorLines{kErrorTextHeadBytes, kErrorTextTailBytes};
  std::string lineBuffer;
  const RCloneProgressSink* progress = nullptr;
  // Every report on a single file, kept whole: the bytes above keep only a head and a tail.
  std::vector<FileReport>* files = nullptr;

  void handleLine(std::string_view line) {
    auto read = readStderrLine(line, *progress);
    if (read.errorMessage) {
      errorLines.append(*read.errorMessage);
      errorLines.append("\n");
    }
    if (read.file && files != nullptr) files->push_back(std::move(*read.file));
  }

  // Lines are handled where they lie in the chunk; only a line that runs past the chunk's end is
  // copied, to be completed by the next one.
  void consume(std::string_view chunk) {
    bytes.append(chunk);
    auto newline = chunk.find('\n');
    if (!lineBuffer.empty() && newline != std::string_view::npos) {
      lineBuffer.append(chunk.substr(0, newline));
      handleLine(lineBuffer);
      lineBuffer.clear();
      chunk.remove_prefix(newline + 1);
      newline = chunk.find('\n');
    }
    if (lineBuffer.empty()) {
      for (; newline != std::string_view::npos; newline = chunk.find('\n')) {
        handleLine(chunk.substr(0, newline));
        chunk.remove_prefix(newline + 1);
      }
    }
    lineBuffer.append(chunk);
    if (lineBuffer.size() > kMaxLineBytes) {
      handleLine(lineBuffer);
      lineBuffer.clear();
    }
  }

  void finish() {
    if (!lineBuffer.empty()) handleLine(lineBuffer);
    lineBuffer.clear();
  }
};

struct RunOutcome {
  int exitStatus = 0;
  bool cancelled = false;
};

// The two log files of one run, in the folder the resolver names (none: no logs).
struct RunLogs {
  explicit RunLogs(const std::optional<fs::path>& directory)
      : stdoutLog(directory ? std::optional(*directory / RCloneRunner::stdoutLogFileName) : std::nullopt),
        stderrLog(directory ? std::optional(*directory / RCloneRunner::stderrLogFileName) : std::nullopt) {}

  RunLogFile stdoutLog;
  RunLogFile stderrLog;
};

// Reads both pipes until they end and reaps the child; on a stop request the child's group is
// terminated (SIGTERM, then SIGKILL after a grace period) and still waited for.
RunOutcome driveChild(platform::ChildProcess& child, RunLogs& logs, StderrCollector& collector, std::stop_token stop) {
  std::vector<char> buffer(kReadChunkBytes);
  // The pipes are ours alone once the child has its ends; reading them without blocking lets one
  // wake-up take everything that is there.
  for (const auto pipe : {platform::OutputPipe::standardOutput, platform::OutputPipe::standardError}) {
    if (const int fd = child.pipe(pipe); fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  // Reads what the pipe holds; its end or a read error closes it.
  const auto drain = [&](platform::OutputPipe pipe, int fd) {
    const bool isStderr = pipe == platform::OutputPipe::standardError;
    for (int reads = 0; reads < kMaxReadsPerWakeUp; ++reads) {
      const ssize_t count = ::read(fd, buffer.data(), buffer.size());
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && errno == EAGAIN) return platform::PipeRead::data;
      if (count < 0) return platform::PipeRead::failed;
      if (count == 0) return platform::PipeRead::endOfStream;
      const std::string_view chunk(buffer.data(), static_cast<std::size_t>(count));
      if (isStderr) {
        logs.stderrLog.append(chunk);
        collector.consume(chunk);
      } else {
        logs.stdoutLog.append(chunk);
      }
      // A short read emptied the pipe.
      if (static_cast<std::size_t>(count) < buffer.size()) return platform::PipeRead::data;
    }
    return platform::PipeRead::data;
  };

  // Whatever the child left running would keep the pipes open for ever: its group goes with it.
  const auto status = child.drainAndWait(drain, stop, {.stopGrace = kTerminateGrace, .killGroupOnExit = true});
  collector.finish();
  // A request that arrived after the last look at the stop signal still counts.
  return RunOutcome{status.exitCode, stop.stop_requested()};
}

// Seeds the markers that carry empty folders to and from a remote store ("--create-empty-src-dirs"
// carries them between two local folders) and clears them again when the run is over.
class EmptyFolderMarkers {
 public:
  EmptyFolderMarkers(const StorageTarget& source, const StorageTarget& destination,
                     StorageTarget::SyncDirection direction, const std::function<void(const std::exception&)>& onFailure)
      : active_(source.isRemote() || destination.isRemote()),
        source_(source),
        destination_(destination),
        direction_(direction) {
    if (!active_) return;
    try {
      source.beforeSync(direction);
      destination.beforeSync(direction);
    } catch (const std::exception& error) {
      onFailure(error);
    }
  }
  ~EmptyFolderMarkers() {
    if (!active_) return;
    source_.afterSync(direction_);
    destination_.afterSync(direction_);
  }
  EmptyFolderMarkers(const EmptyFolderMarkers&) = delete;
  EmptyFolderMarkers& operator=(const EmptyFolderMarkers&) = delete;

 private:
  bool active_;
  const StorageTarget& source_;
  const StorageTarget& destination_;
  StorageTarget::SyncDirection direction_;
};

std::optional<std::string> stderrBytesOf(const SyncError& error) { return error.stderrData(); }

bool containsCaseless(std::string_view text, std::string_view lowerPhrase) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered.find(lowerPhrase) != std::string::npos;
}

// Whether the local folder `path` (or, before rclone makes it, the nearest folder above it that
// exists) lies on a tmpfs.
bool isInMemory(fs::path path) {
  for (;;) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) == 0) return info.f_type == TMPFS_MAGIC;
    if (errno != ENOENT || !path.has_relative_path()) return false;
    path = path.parent_path();
  }
}

}  // namespace

bool RCloneRunner::isSourceChurnUnder(std::string_view errorText, std::string_view sourcePath,
                                      bool hashMismatchIsChurn) {
  const auto changingSource = [hashMismatchIsChurn](std::string_view text) {
    return reportsChangingSource(text) || (hashMismatchIsChurn && reportsHashMismatch(text));
  };
  // A hard error anywhere, or no churn phrase at all, settles it.
  if (reportsHardError(errorText) || (!isSourceChurn(errorText) && !changingSource(errorText))) return false;
  bool churned = false;
  while (!errorText.empty()) {
    const auto newline = errorText.find('\n');
    const std::string_view line = errorText.substr(0, newline);
    errorText.remove_prefix(newline == std::string_view::npos ? errorText.size() : newline + 1);
    // A file that changed while it was read names the source by itself.
    if (changingSource(line)) {
      churned = true;
      continue;
    }
    if (!isSourceChurn(line)) continue;
    if (!(sourcePath == "." ? namesRelativeSourcePath(line) : namesPathUnder(line, sourcePath))) return false;
    churned = true;
  }
  return churned;
}

RCloneRunner::RCloneRunner(std::optional<fs::path> executable, PathPresence isPathPresent,
                           LogDirectoryResolver logDirectoryResolver, std::optional<RCloneCapabilities> capabilities)
    : executable_(std::move(executable)),
      isPathPresent_(std::move(isPathPresent)),
      logDirectoryResolver_(std::move(logDirectoryResolver)),
      capabilities_(capabilities) {}

const std::string_view RCloneRunner::buildRClonePath = EnvironmentVariables::RCLONE_PATH;

namespace {

constexpr std::string_view kSystemRClone = "/usr/bin/rclone";

}  // namespace

std::optional<fs::path> RCloneRunner::defaultExecutable(std::string_view configuredPath) {
  std::error_code error;
  if (const fs::path configured(configuredPath); !configured.empty() && fs::is_regular_file(configured, error)) {
    return configured;
  }
  if (const fs::path system(kSystemRClone); fs::is_regular_file(system, error)) return system;
  return std::nullopt;
}

std::string RCloneRunner::notFoundReason(std::string_view configuredPath) {
  std::string places(kSystemRClone);
  if (!configuredPath.empty() && configuredPath != kSystemRClone)
    places = std::string(configuredPath) + " or " + places;
  return "rclone was not found at " + places + ". Install it with `sudo apt install rclone`.";
}

const std::string RCloneRunner::binaryNotFoundReason = RCloneRunner::notFoundReason(RCloneRunner::buildRClonePath);

bool RCloneRunner::defaultIsPathPresent(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

RCloneRunner::LogDirectoryResolver RCloneRunner::defaultLogDirectoryResolver(fs::path syncRoot) {
  return [root = syncRoot.lexically_normal()](const std::string& source,
                                              const std::string& destination) -> std::optional<fs::path> {
    auto normalRoot = root;
    if (normalRoot.has_filename() == false && normalRoot != normalRoot.root_path()) {
      normalRoot = normalRoot.parent_path();
    }
    for (const auto& text : {source, destination}) {
      fs::path path = fs::path(text).lexically_normal();
      // Remote locations ("name:bucket/dir/") are not absolute paths and never lie in a container.
      if (!path.is_absolute()) continue;
      if (!path.has_filename()) path = path.parent_path();
      while (path != path.root_path() && !path.empty()) {
        if (path.parent_path() == normalRoot) return path;
        path = path.parent_path();
      }
    }
    return std::nullopt;
  };
}

RCloneRunner::LogDirectoryResolver RCloneRunner::defaultLogDirectoryResolver() {
  return [](const std::string& source, const std::string& destination) {
    return defaultLogDirectoryResolver(SyncContainerLayout::syncRoot())(source, destination);
  };
}

void RCloneRunner::truncateIfOverCap(const fs::path& file, std::int64_t capBytes) noexcept {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (info.st_size <= capBytes) return;
  ::truncate(file.c_str(), 0);
}

RCloneCapabilities RCloneRunner::capabilities() const {
  if (capabilities_) return *capabilities_;
  if (!executable_) return RCloneCapabilities::latest();
  return RCloneCapabilities::probe(*executable_);
}

std::vector<std::string> RCloneRunner::commandLine(const StorageTarget& source, const StorageTarget& destination,
                                                   const RCloneArguments::SyncOptions& options,
                                                   TransferVerb verb) const {
  const auto caps = capabilities();
  auto withMetadata = options;
  withMetadata.carryMetadata = FolderModes::transferCarriesMetadata(source, destination);
  if (const auto* local = destination.asLocal()) withMetadata.destinationInMemory = isInMemory(local->path);
  const auto build = verb == TransferVerb::sync                 ? &RCloneArguments::sync
                     : verb == TransferVerb::copyIgnoreExisting ? &RCloneArguments::copyIgnoreExisting
                                                                : &RCloneArguments::copy;
  auto arguments = build(source.rcloneString(), destination.rcloneString(), withMetadata, caps,
                         RCloneArguments::activeProcessorCount());
  for (const auto* target : {&source, &destination}) {
    const auto flags = target->configArguments();
    arguments.insert(arguments.end(), flags.begin(), flags.end());
  }
  if (source.isRemote() || destination.isRemote()) {
    const auto bounds = RCloneArguments::remoteTimeoutFlags(caps);
    arguments.insert(arguments.end(), bounds.begin(), bounds.end());
  }
  return arguments;
}

std::vector<std::string> RCloneRunner::childEnvironment(const std::vector<std::string>& inherited,
                                                        const StorageTarget& source,
                                                        const StorageTarget& destination) {
  std::map<std::string, std::string> targetVariables = source.environment();
  for (auto& [name, value] : destination.environment()) targetVariables[name] = value;

  // The ends as the flag block decides them, so the two never disagree about a transfer.
  auto runtimeVariables = RCloneArguments::runtimeEnvironment(
      RCloneArguments::transferEnds(source.rcloneString(), destination.rcloneString()));

  std::vector<std::string> environment;
  for (const auto& entry : inherited) {
    const auto name = std::string(std::string_view(entry).substr(0, entry.find('=')));
    runtimeVariables.erase(name);
    if (name.starts_with("AWS_") || targetVariables.contains(name)) continue;
    environment.push_back(entry);
  }
  for (const auto& [name, value] : targetVariables) environment.push_back(name + "=" + value);
  for (const auto& [name, value] : runtimeVariables) environment.push_back(name + "=" + value);
  return environment;
}

namespace {

// The walk after a transfer: what the caller knows of the two folders, and what rclone was given.
FolderModes::CarryOptions carryOptions(const RCloneArguments::SyncOptions& options,
                                       const FolderModes::HeldModes& held) {
  FolderModes::CarryOptions carry;
  carry.held = held;
  carry.sourceModes = options.sourceModes;
  carry.freshDestination = options.freshDestination;
  carry.keepDestinationModes = options.keepDestinationModes;
  return carry;
}

// Where the file rclone names `file` lies below a local folder, or none (not local, or a name that
// would leave it).
std::optional<fs::path> localFile(const StorageTarget& target, std::string_view file) {
  const auto* local = target.asLocal();
  if (local == nullptr) return std::nullopt;
  return SourceReadCheck::below(local->path, file);
}

bool isPresent(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// The size of the regular file at `path`; 0 for anything else.
std::uintmax_t regularFileSize(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::uintmax_t>(info.st_size) : 0;
}

// The files a pass named, each once, with whether its last report on it was a refusal.
std::map<std::string, bool> refusedByName(const std::vector<FileReport>& files) {
  std::map<std::string, bool> refused;
  for (const auto& report : files) refused[report.object] = report.kind != FileReport::Kind::copied;
  return refused;
}

// Whether the file at `path` was there before `moment`: born earlier (statx birth time). rclone moves
// what it replaces or deletes into the backup folder and writes a new file, so what was born
// since is a copy the transfer itself made. Unknown (no birth time there) counts as not.
bool bornBefore(const fs::path& path, const timespec& moment) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0 ||
      (info.stx_mask & STATX_BTIME) == 0) {
    return false;
  }
  return info.stx_btime.tv_sec < moment.tv_sec ||
         (info.stx_btime.tv_sec == moment.tv_sec && info.stx_btime.tv_nsec < moment.tv_nsec);
}

// The version of `file` from before the transfer (which began at `began`) in the backup folder:
// under its own name where the first pass moved it there, else under the second pass's suffix
// (where the first pass did not touch the file). A copy a pass made and the next one moved aside
// is none.
std::optional<fs::path> earlierVersion(const std::optional<std::string>& backupDir, std::string_view file,
                                       const timespec& began) {
  const auto plain = backupDir ? SourceReadCheck::below(*backupDir, file) : std::nullopt;
  if (!plain) return std::nullopt;
  for (fs::path candidate : {*plain, fs::path(*plain).concat(RCloneArguments::secondPassBackupSuffix)}) {
    if (isPresent(candidate) && bornBefore(candidate, began)) return candidate;
  }
  return std::nullopt;
}

// A folder of this process's own for the copies of files sent to a remote instead of what rclone
// read, inside `parent` (the system's temporary folder when none is given); it goes with this value.
class StagingFolder {
 public:
  explicit StagingFolder(const std::optional<std::string>& parent)
      : path_(fs::path(parent.value_or(fs::temp_directory_path().string())) /
              ("tolvane-changing-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~StagingFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  [[nodiscard]] fs::path file() const { return path_ / "file"; }

 private:
  fs::path path_;
};

[[noreturn]] void throwCouldNotKeep(const std::string& file, const std::string& why) {
  throw SyncError::syncFailed("could not keep " + file + ", which changed while it was saved: " + why);
}

// A file that only grew while it was read (a log a program appends to) keeps what was read at `to`
// when that holds the whole `earlier` version as its start: it loses nothing the earlier save held
// and keeps what was appended since. Where rclone removed its copy, the file is copied as it reads
// now beside `to` and goes in place only if that copy holds the earlier version too; a first look
// at the source spares copying a file rewritten since. Whether what is at `to` now grew from
// `earlier`. The earlier version stays in the backup folder, so a roll-back still puts it back.
bool keepsGrownCopy(const fs::path& from, const fs::path& to, const fs::path& earlier, const std::string& file,
                    std::stop_token stop) {
  // No copy of the runner's is left beside the file, whatever happens (once in place, it is gone).
  struct RemoveBeside {
    fs::path path;
    ~RemoveBeside() {
      if (path.empty()) return;
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } beside;
  try {
    if (isPresent(to)) return grewFrom(to, earlier, stop);
    if (!grewFrom(from, earlier, stop)) return false;
    std::error_code ignored;
    fs::create_directories(to.parent_path(), ignored);
    beside.path = fs::path(to).concat(RCloneArguments::partialSuffix);
    if (!copyAsItReads(from, beside.path) || !grewFrom(beside.path, earlier, stop)) return false;
    fs::rename(beside.path, to);
    return true;
  } catch (const std::system_error& error) {
    throwCouldNotKeep(file, error.what());
  }
}

}  // namespace

RCloneRunner::TransferOutcome RCloneRunner::runSync(const StorageTarget& source, const StorageTarget& destination,
                                                    StorageTarget::SyncDirection direction,
                                                    const RCloneArguments::SyncOptions& options, TransferVerb verb,
                                                    std::stop_token stop, const RCloneProgressSink& progress) const {
  if (!executable_) throw SyncError::syncFailed(std::string(binaryNotFoundReason), std::nullopt, std::nullopt);
  const EmptyFolderMarkers markers(source, destination, direction, [](const std::exception& error) {
    log()->warning("empty-directory marker seeding failed; continuing without it", LogPrivacy::public_,
                   {{"error", error.what()}});
  });
  const auto* folder = source.asLocal();
  const bool uploadFromLocal = folder != nullptr && direction == StorageTarget::SyncDirection::upload;
  // The first run's copies are looked at where that costs nothing measurable (runSync in the
  // header): through the walk after a transfer between local folders, through rclone's naming of
  // them for an upload to a store.
  const bool nameFirstCopies = uploadFromLocal && destination.isRemote();
  auto first = options;
  first.nameCopiedFiles = nameFirstCopies;
  // A clock reading: what changed since is looked at only for a file rclone named or wrote.
  std::optional<SourceReadCheck> firstLook;
  if (uploadFromLocal) firstLook.emplace(folder->path, std::vector<std::string>{});
  Pass pass = runPass(source, destination, first, verb, stop, progress, true,
                      firstLook ? std::optional(firstLook->began()) : std::nullopt);
  std::vector<std::string> copiedWhileChanging = std::move(pass.changedOnBothSides);
  std::vector<std::string> recorded = copiedWhileChanging;
  for (const auto& [file, refused] : refusedByName(pass.files)) {
    if (refused) {
      recorded.push_back(file);
    } else if (nameFirstCopies && firstLook->changedSince(file)) {
      copiedWhileChanging.push_back(file);
      recorded.push_back(file);
    }
  }
  if (pass.exitStatus == 0 && copiedWhileChanging.empty()) return {{}, std::move(pass.destinationModes)};
  if (pass.exitStatus != 0) interpretFailure(pass, source, destination, direction, firstLook ? &*firstLook : nullptr);
  // Only churn is left: files changed or vanished while rclone read them, and rclone held back its
  // deletions. Everything else is in place; one more run brings what changed as it is now. The
  // modes are carried once, after it.
  log()->warning("rclone exit " + std::to_string(pass.exitStatus) +
                     ": files changed while they were read; copying them again as they read now",
                 LogPrivacy::private_, failureAttributes(pass));
  auto asTheyRead = options;
  asTheyRead.readChangingFiles = true;
  asTheyRead.nameCopiedFiles = true;
  asTheyRead.backupSuffix = std::string(RCloneArguments::secondPassBackupSuffix);
  const SourceReadCheck look(folder->path, recorded);
  pass = runPass(source, destination, asTheyRead, verb, stop, progress, false);
  if (pass.exitStatus != 0) interpretFailure(pass, source, destination, direction, &look);
  TransferOutcome outcome{
      settleChangingFiles(source, destination, options, look, pass, copiedWhileChanging, firstLook->began(), stop),
      nullptr};
  // The walk sees what the destination holds now, earlier versions put back included.
  outcome.destinationModes =
      FolderModes::afterTransfer(source, destination, carryOptions(asTheyRead, pass.held)).destinationModes;
  if (outcome.changing.empty()) {
    if (pass.exitStatus != 0) {
      log()->warning("rclone exit " + std::to_string(pass.exitStatus) +
                         " attributed to transient source churn; treating as partial success",
                     LogPrivacy::private_, failureAttributes(pass));
    }
    return outcome;
  }
  auto attributes = failureAttributes(pass);
  attributes.emplace("keptEarlierVersion", static_cast<std::int64_t>(outcome.changing.keptEarlierVersion.size()));
  attributes.emplace("savedWhileChanging", static_cast<std::int64_t>(outcome.changing.savedWhileChanging.size()));
  attributes.emplace("grewWhileSaved", static_cast<std::int64_t>(outcome.changing.grewWhileSaved.size()));
  log()->warning("files changed while they were read; the save names them", LogPrivacy::private_, attributes);
  return outcome;
}

ChangingFiles RCloneRunner::settleChangingFiles(const StorageTarget& source, const StorageTarget& destination,
                                                const RCloneArguments::SyncOptions& options,
                                                const SourceReadCheck& look, const Pass& pass,
                                                const std::vector<std::string>& copiedBefore, const timespec& began,
                                                std::stop_token stop) const {
  ChangingFiles changing;
  std::optional<StagingFolder> staging;
  StillCopies still(options.stillCopy, stop);
  const fs::path sourceRoot = source.asLocal()->path;
  // A file copied whole in a moment when it stays still is saved as it was then, as any file written
  // after the save read it; only one that never stays still is kept as the rules below say. A still
  // copy that cannot be written leaves the file to those rules too. `readSize`, with the size when
  // the check began, is the size the file was read at as far as it is known: a file caught empty or
  // short while a program rewrites it rests as long as one of that size.
  const auto copiedWhileStill = [&](const std::string& file, const fs::path& to, std::uintmax_t readSize) {
    try {
      readSize = std::max<std::uintmax_t>(readSize, look.recordedSize(file).value_or(0));
      return still.copy(sourceRoot, file, to, readSize) == StillCopyResult::copied;
    } catch (const std::system_error& error) {
      log()->warning("could not copy a file that changed while it was read again while it stays still",
                     LogPrivacy::private_, {{"file", file}, {"error", error.what()}});
      return false;
    }
  };
  // What the pass did with each file, and the copies of the pass before that it may have found
  // equal without copying them again.
  auto named = refusedByName(pass.files);
  for (const auto& file : copiedBefore) named.emplace(file, false);
  for (const auto& [file, refused] : named) {
    if (!look.changedSince(file)) {
      // Read whole, unchanged: rclone's copy stands. Refused all the same, it is damage.
      if (!refused) continue;
      log()->error("rclone refused a file that did not change while it was read", LogPrivacy::private_,
                   {{"file", file}});
      throw SyncError::syncFailed("rclone refused " + file + ", which did not change while it was saved", std::nullopt,
                                  pass.stderrBytes);
    }
    // Gone from the source: the transfer mirrors that, nothing of it is kept.
    const auto from = localFile(source, file);
    if (!from || !isPresent(*from)) continue;
    if (const auto to = localFile(destination, file)) {
      // rclone moved the destination's version into the backup folder before it wrote the new one.
      // What was read stays where it only grew from that version; otherwise the file is copied
      // while it stays still, and only where it never does does that version go back in place,
      // over what was read while the file changed. Kept or not, it stays in the backup folder
      // until the transfer is done, so a roll-back still finds it.
      const auto earlier = earlierVersion(options.backupDir, file, began);
      if (earlier && keepsGrownCopy(*from, *to, *earlier, file, stop)) {
        changing.grewWhileSaved.push_back(file);
        continue;
      }
      std::error_code ignored;
      fs::create_directories(to->parent_path(), ignored);
      if (copiedWhileStill(file, *to, std::max(regularFileSize(*to), earlier ? regularFileSize(*earlier) : 0))) {
        continue;
      }
      if (earlier) {
        std::error_code error;
        fs::rename(*earlier, *to, error);
        if (error) throwCouldNotKeep(file, error.message());
        // The first pass's copy, which the second pass moved aside, is no version to keep (and a
        // roll-back must not take it for one).
        fs::remove(fs::path(*earlier).concat(RCloneArguments::secondPassBackupSuffix), ignored);
        changing.keptEarlierVersion.push_back(file);
        continue;
      }
      if (isPresent(*to)) {
        changing.savedWhileChanging.push_back(file);
        continue;
      }
      // rclone removed its copy (it no longer matched the size listed): the file as it reads now.
      log()->info("rclone removed the copy of a file that changed; keeping it as it reads now", LogPrivacy::private_,
                  {{"file", file}});
      try {
        if (copyAsItReads(*from, *to)) changing.savedWhileChanging.push_back(file);
      } catch (const std::system_error& error) {
        throwCouldNotKeep(file, error.what());
      }
      continue;
    }
    // A remote: a copy made while the file stays still goes up as one object in place of whatever
    // rclone sent. Otherwise an object rclone wrote stays as it was read. One it refused may be
    // missing, or partly written by a server that keeps what an aborted upload sent: a copy as the
    // file reads now goes in its place, from a file that no longer changes.
    fs::path copy;
    bool stillCopy = false;
    try {
      if (!staging) staging.emplace(options.stagingDir);
      copy = staging->file();
      stillCopy = copiedWhileStill(file, copy, 0);
    } catch (const std::system_error& error) {
      log()->warning("no staging folder for a file that changed while it was read", LogPrivacy::private_,
                     {{"file", file}, {"error", error.what()}});
    }
    if (stillCopy) {
      copyFileTo(copy, destination, file, stop);
      std::error_code ignored;
      fs::remove(copy, ignored);
      continue;
    }
    if (!refused) {
      changing.savedWhileChanging.push_back(file);
      continue;
    }
    log()->info("rclone refused an upload of a file that changed; sending it as it reads now", LogPrivacy::private_,
                {{"file", file}});
    bool copied = false;
    try {
      if (!staging) staging.emplace(options.stagingDir);
      copy = staging->file();
      copied = copyAsItReads(*from, copy);
    } catch (const std::system_error& error) {
      throwCouldNotKeep(file, error.what());
    }
    if (copied) copyFileTo(copy, destination, file, stop);
    std::error_code ignored;
    fs::remove(copy, ignored);
    if (copied) changing.savedWhileChanging.push_back(file);
  }
  if (still.copied() > 0) {
    log()->info("files that changed while they were read were copied again while they stayed still",
                LogPrivacy::private_, {{"files", static_cast<std::int64_t>(still.copied())}});
  }
  return changing;
}

RCloneRunner::Pass RCloneRunner::runPass(const StorageTarget& source, const StorageTarget& destination,
                                         const RCloneArguments::SyncOptions& options, TransferVerb verb,
                                         std::stop_token stop, const RCloneProgressSink& progress, bool carryModes,
                                         const std::optional<timespec>& changedSince) const {
  if (stop.stop_requested()) throw OperationCancelled();
  // Opening a local destination for writing (FolderModes) is a stat of every entry in it. A copy
  // that never overwrites needs that walk first: it records what the copy must leave as it found
  // it. Any other transfer needs it only where the destination holds something its owner may not
  // write, which rclone reports by name ("permission denied"): it then runs once more after the walk.
  const bool keepsExisting = verb == TransferVerb::copyIgnoreExisting;
  Pass pass;
  if (keepsExisting) pass.held = FolderModes::beforeTransfer(source, destination, true);
  runChild(pass, source, destination, options, verb, stop, progress);
  if (pass.exitStatus != 0 && !keepsExisting && source.asLocal() != nullptr && destination.asLocal() != nullptr &&
      containsCaseless(rcloneErrorText(pass.stderrBytes), "permission denied")) {
    log()->info("rclone was refused permission in the destination; opening it for writing and running again",
                LogPrivacy::public_);
    pass.held = FolderModes::beforeTransfer(source, destination, false);
    runChild(pass, source, destination, options, verb, stop, progress);
  }
  // rclone carries no folder modes, and no file modes between two local folders (FolderModes).
  if (pass.exitStatus == 0 && carryModes) {
    auto carry = carryOptions(options, pass.held);
    carry.changedSince = changedSince;
    auto carried = FolderModes::afterTransfer(source, destination, carry);
    pass.destinationModes = std::move(carried.destinationModes);
    pass.changedOnBothSides = std::move(carried.changedOnBothSides);
  }
  return pass;
}

void RCloneRunner::runChild(Pass& pass, const StorageTarget& source, const StorageTarget& destination,
                            const RCloneArguments::SyncOptions& options, TransferVerb verb, std::stop_token stop,
                            const RCloneProgressSink& progress) const {
  RunLogs logs(logDirectoryResolver_ ? logDirectoryResolver_(source.rcloneString(), destination.rcloneString())
                                     : std::nullopt);
  auto child = startTransfer(source, destination, options, verb, logs.stdoutLog.enabled());
  StderrCollector collector;
  collector.progress = &progress;
  collector.files = &pass.files;
  const RunOutcome outcome = driveChild(child, logs, collector, stop);
  if (outcome.cancelled) throw OperationCancelled();
  pass.exitStatus = outcome.exitStatus;
  pass.stderrBytes = outcome.exitStatus == 0 ? std::string() : collector.bytes.contents();
  pass.errorLines = outcome.exitStatus == 0 ? std::string() : collector.errorLines.contents();
}

platform::ChildProcess RCloneRunner::startTransfer(const StorageTarget& source, const StorageTarget& destination,
                                                   const RCloneArguments::SyncOptions& options, TransferVerb verb,
                                                   bool pipeStdout) const {
  // A save job hands its detached volume over as its working directory, named ".".
  const auto isRelative = [](const StorageTarget& target) {
    return !target.isRemote() && !target.rcloneString().starts_with('/');
  };
  auto arguments = commandLine(source, destination, options, verb);
  auto environment = childEnvironment(currentEnvironment(), source, destination);
  // A volume held open by this process is read through the descriptor: rclone (with its links
  // option it takes a root that is a link for a file) starts in that folder and names it ".".
  std::optional<int> heldFolder;
  for (const auto* target : {&source, &destination}) {
    const auto held = heldFolderOf(*target);
    if (!held) continue;
    heldFolder = held;
    std::replace(arguments.begin(), arguments.end(), target->rcloneString(), std::string("./"));
  }
  if (heldFolder) relativeToHeldFolder(environment);
  try {
    return RCloneChildProcess::spawn({.executable = *executable_,
                                      .arguments = std::move(arguments),
                                      .environment = std::move(environment),
                                      .pipeStdout = pipeStdout,
                                      .pipeStderr = true,
                                      .keepWorkingDirectory = isRelative(source) || isRelative(destination),
                                      .workingDirectoryDescriptor = heldFolder});
  } catch (const std::system_error& error) {
    throw SyncError::syncFailed(error.code().message(), std::nullopt, std::nullopt);
  }
}

void RCloneRunner::interpretFailure(const Pass& pass, const StorageTarget& source, const StorageTarget& destination,
                                    StorageTarget::SyncDirection direction, const SourceReadCheck* look) const {
  const int exitCode = pass.exitStatus;
  const std::string& stderrBytes = pass.stderrBytes;
  const std::string& errorLines = pass.errorLines;
  // A failed run is logged as an error; one that failed only for files that changed or vanished in
  // the source while it was read is no error: the caller goes on and says (warning) what it does.
  const auto fail = [&](const SyncError& error) {
    log()->error("rclone sync failed (exit " + std::to_string(exitCode) + ")", LogPrivacy::private_,
                 failureAttributes(pass));
    throw error;
  };

  const std::string errorText = isValidUtf8(errorLines) ? std::string(trimmed(errorLines)) : std::string();
  const std::string sourcePath = sourcePathOf(source.rcloneString());
  const auto failureClass = classifyRCloneFailure(errorText);
  const std::string sourceName = rcloneSourceName(source);

  if (failureClass == RCloneFailureClass::network) fail(SyncError::networkError(stderrBytes));
  // A remote that refuses the credentials also makes rclone say "not deleting files as there were
  // IO errors", which would read as local trouble (or, from a remote source, as an ejected disk).
  if ((source.isRemote() || destination.isRemote()) && isAccessRefused(errorText)) {
    fail(SyncError::syncFailed(std::string(accessRefusedMessage) + " The remote refused the access key or secret.",
                               exitCode, stderrBytes));
  }
  if (failureClass == RCloneFailureClass::localIO && !isPathPresent_(sourcePath)) {
    fail(SyncError::interrupted(stderrBytes));
  }
  // Files that vanish from a live volume while it is being saved are not a failed save. Only an
  // upload from a local folder qualifies: on the copy back into the folder a missing file is real
  // damage (the restore marker would go while saved files are missing).
  const bool uploadFromLocal = direction == StorageTarget::SyncDirection::upload && !source.isRemote();
  // rclone hashes a source file again after an upload and removes the copy when the two differ: of
  // a file that changed meanwhile that is churn (the next pass copies it again), of one that did
  // not it is damage.
  const auto mismatched = [](const FileReport& report) { return report.kind == FileReport::Kind::hashMismatch; };
  const bool hashMismatchIsChurn = look != nullptr && std::any_of(pass.files.begin(), pass.files.end(), mismatched) &&
                                   std::all_of(pass.files.begin(), pass.files.end(), [&](const FileReport& report) {
                                     return !mismatched(report) || look->changedSince(report.object);
                                   });
  if (uploadFromLocal && exitCode != 7 && isPathPresent_(sourcePath) &&
      isSourceChurnUnder(errorText, sourceName, hashMismatchIsChurn)) {
    return;
  }
  const auto caps = capabilities();
  // Before 1.68 rclone ends with 1 for a usage error and for every error it does not sort, a
  // transfer that failed included: only its output tells them apart (the newer table names the
  // second).
  const bool notAUsageError = caps.usageErrorIsExitCode1 && exitCode == 1 && !reportsUsageError(errorText);
  fail(SyncError::syncFailed(
      RCloneArguments::rcloneExitDescription(exitCode, notAUsageError ? RCloneCapabilities::latest() : caps), exitCode,
      stderrBytes));
}

LogAttributes RCloneRunner::failureAttributes(const Pass& pass) {
  // rclone's output names the volume's files: the lines that carry it stay on this machine.
  LogAttributes attributes{{"exitCode", pass.exitStatus}};
  if (pass.exitStatus != 0 && isValidUtf8(pass.stderrBytes)) attributes.emplace("stderrData", pass.stderrBytes);
  return attributes;
}

StorageTarget RCloneRunner::runSyncWithRemoteFallback(const std::string& mountPath, const StorageTarget& target,
                                                      const fs::path& containerDir,
                                                      const RCloneArguments::SyncOptions& options,
                                                      std::stop_token stop,
                                                      const RCloneProgressSink& progress) const {
  const auto volume = StorageTarget::local(mountPath);
  const auto upload = StorageTarget::SyncDirection::upload;
  const fs::path snapshot = containerDir / SyncContainerLayout::kSnapshotFolder;
  if (!target.isRemote()) {
    runSync(volume, target, upload, options, TransferVerb::sync, stop, progress);
    return target;
  }
  try {
    runSync(volume, target, upload, options, TransferVerb::sync, stop, progress);
  } catch (const SyncError& error) {
    const auto bytes = stderrBytesOf(error);
    if (!bytes || !isNetworkFailure(rcloneErrorText(*bytes))) throw;
    const auto fallback = StorageTarget::local(snapshot.string());
    runSync(volume, fallback, upload, options, TransferVerb::sync, stop, progress);
    return fallback;
  }
  std::error_code ignored;
  if (fs::exists(fs::symlink_status(snapshot, ignored))) fs::remove_all(snapshot, ignored);
  return target;
}

StorageTarget RCloneRunner::runSyncWithRemoteFallback(const std::string& mountPath, const StorageTarget& target,
                                                      const Volume& volume,
                                                      const RCloneArguments::SyncOptions& options,
                                                      std::stop_token stop,
                                                      const RCloneProgressSink& progress) const {
  return runSyncWithRemoteFallback(mountPath, target, SyncContainerLayout::containerDir(volume), options,
                                   std::move(stop), progress);
}

void RCloneRunner::copyFileTo(const fs::path& file, const StorageTarget& target, std::string_view objectName,
                              std::stop_token stop) const {
  if (!executable_) throw SyncError::syncFailed(std::string(binaryNotFoundReason), std::nullopt, std::nullopt);
  if (stop.stop_requested()) throw OperationCancelled();
  std::vector<std::string> arguments{"copyto",      file.string(), target.rcloneString() + std::string(objectName),
                                     "--log-level", "NOTICE",      "--use-json-log"};
  if (target.isRemote() && capabilities().supportsMetadata) arguments.emplace_back("--metadata");
  const auto flags = target.configArguments();
  arguments.insert(arguments.end(), flags.begin(), flags.end());
  if (target.isRemote()) {
    const auto bounds = RCloneArguments::remoteTimeoutFlags(capabilities());
    arguments.insert(arguments.end(), bounds.begin(), bounds.end());
  }
  platform::ChildProcess child = [&] {
    try {
      return RCloneChildProcess::spawn(
          {.executable = *executable_,
           .arguments = std::move(arguments),
           .environment = childEnvironment(currentEnvironment(), StorageTarget::local(file.string()), target),
           .pipeStderr = true});
    } catch (const std::system_error& error) {
      throw SyncError::syncFailed(error.code().message(), std::nullopt, std::nullopt);
    }
  }();
  RunLogs logs(std::nullopt);
  StderrCollector collector;
  const RCloneProgressSink quiet = RCloneProgressSink::noop();
  collector.progress = &quiet;
  const RunOutcome outcome = driveChild(child, logs, collector, stop);
  if (outcome.cancelled) throw OperationCancelled();
  if (outcome.exitStatus == 0) return;
  const std::string stderrBytes = collector.bytes.contents();
  log()->error("rclone copyto failed (exit " + std::to_string(outcome.exitStatus) + ")", LogPrivacy::private_,
               {{"exitCode", outcome.exitStatus}});
  if (isNetworkFailure(collector.errorLines.contents())) throw SyncError::networkError(stderrBytes);
  throw SyncError::syncFailed(RCloneArguments::rcloneExitDescription(outcome.exitStatus, capabilities()),
                              outcome.exitStatus, stderrBytes);
}

void RCloneRunner::probeAccess(const std::string& path) const noexcept {
  if (!executable_) return;
  try {
    auto child = RCloneChildProcess::spawn(
        {.executable = *executable_,
         .arguments = RCloneArguments::lsfProbe(path),
         .environment = childEnvironment(currentEnvironment(), StorageTarget::local("/"), StorageTarget::local("/"))});
    (void)child.wait();
  } catch (const std::exception&) {
    // Only touching the folder matters; the outcome does not.
  }
}

}  // namespace tolvane
