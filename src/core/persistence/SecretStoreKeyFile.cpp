#include "core/persistence/SecretStoreKeyFile.h"

#include "core/persistence/SecretSealing.h"
#include "util/FileIO.h"
#include "util/LibCrypto.h"
#include "util/SystemError.h"
#include "util/UniqueFd.h"


#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tolvane {
namespace {

// The whole content of the key file, or none when it does not exist.
std::optional<std::string> readKey(const std::filesystem::path& path) {
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throwErrno("cannot open " + path.string());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwErrno("cannot inspect " + path.string());
  if (!S_ISREG(info.st_mode)) {
    throwErrno(EINVAL, path.string() + " is not a regular file");
  }
  // One byte more than a key, so that a longer file shows as such.
  std::string key(secret_sealing::kKeySize + 1, '\0');
  std::size_t filled = 0;
  while (filled < key.size()) {
    const ssize_t n = ::read(fd.get(), key.data() + filled, key.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwErrno("cannot read " + path.string());
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  key.resize(filled);
  return key;
}

}  // namespace

std::optional<std::string> SecretStoreKeyFile::load() const { return readKey(path_); }

std::string SecretStoreKeyFile::loadOrCreate() const {
  if (auto key = readKey(path_)) return *std::move(key);

  const std::filesystem::path directory = path_.parent_path();
  if (const auto error = createPrivateDirectories(directory)) {
    throw std::system_error(error, "cannot create " + directory.string());
  }

  // Written whole under a private name first and then linked into place, so no program ever reads a
  // half-written key; link() fails when the name exists, so the first key linked wins.
  std::string temporary = path_.string() + ".XXXXXX";
  const platform::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));  // O_CREAT | O_EXCL, mode 0600
  if (fd.get() < 0) throwErrno("cannot create " + path_.string());
  struct Unlink {
    const std::string& path;
    ~Unlink() { ::unlink(path.c_str()); }
  } removeTemporary{temporary};

  std::string key(secret_sealing::kKeySize, '\0');
  if (LibCrypto::get().randomBytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    throwErrno(EIO, "cannot generate a key for " + path_.string());
  }
  if (const auto error = writeAll(fd.get(), key)) throw std::system_error(error, "cannot write " + path_.string());
  if (::fsync(fd.get()) != 0) throwErrno("cannot write " + path_.string());
  wipeBytes(key.data(), key.size());

  if (::link(temporary.c_str(), path_.c_str()) != 0 && errno != EEXIST) throwErrno("cannot create " + path_.string());
  const platform::UniqueFd directoryFd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directoryFd.get() >= 0) ::fsync(directoryFd.get());

  if (auto linked = readKey(path_)) return *std::move(linked);
  throwErrno(ENOENT, "cannot read " + path_.string());
}

}  // namespace tolvane
