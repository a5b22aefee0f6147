/*
 * Builds three synthetic file trees on disk and later overwrites chosen files in them. Each
 * builder deletes whatever is at its root, creates the folders, then writes files from a generator
 * with a fixed seed, so names, sizes and contents repeat from run to run. The returned DataSet
 * lists the regular files in creation order; changedSubset picks from that list by position, and
 * rewriteFiles applies such a list to a root, which may be another copy of the tree.
 */
#include "DataSets.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace tolvane::bench {
namespace fs = std::filesystem;

namespace {

// Incompressible bytes, cheaply (xorshift64*).
class Bytes {
 public:
  // A state of zero would stay zero through the shifts and yield only zeros, so seed 0 is swapped
  // for a nonzero constant.
  explicit Bytes(std::uint64_t seed) : state_(seed == 0 ? 0x9E3779B97F4A7C15ull : seed) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  void fill(std::vector<char>& buffer, std::size_t size) {
    // Rounded up to whole 8-byte values, so the buffer can be longer than asked (513 gives 520);
    // callers must write `size` bytes, not buffer.size().
    buffer.resize((size + 7) / 8 * 8);
    for (std::size_t i = 0; i < buffer.size(); i += 8) {
      const std::uint64_t value = next();
      for (int k = 0; k < 8; ++k) buffer[i + k] = static_cast<char>(value >> (8 * k));
    }
  }

 private:
  std::uint64_t state_;
};

void writeFile(const fs::path& path, const char* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
  // write may take fewer bytes than offered, so data and size move on by what was accepted; a call
  // interrupted by a signal is repeated.
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "write " + path.string());
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  ::close(fd);
}

std::string numbered(const char* pattern, int number) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, number);
  return text;
}

}  // namespace

DataSet buildSmallTree(const fs::path& root) {
  constexpr int kTopFolders = 20;
  constexpr int kSubfolders = 9;
  constexpr int kEmptyFolders = 5;
  constexpr int kFiles = 20000;
  DataSet set{"small", root, {}, 0};
  fs::remove_all(root);
  fs::create_directories(root);

  std::vector<fs::path> folders;
  for (int top = 0; top < kTopFolders; ++top) {
    const fs::path folder = numbered("d%02d", top);
    folders.push_back(folder);
    for (int sub = 0; sub < kSubfolders; ++sub) folders.push_back(folder / numbered("s%d", sub));
  }
  for (const auto& folder : folders) fs::create_directories(root / folder);
  // Each top folder is followed by its subfolders, so the five cut off are d19/s4 to d19/s8; the
  // other 195 take the files in turn.
  const std::vector<fs::path> filled(folders.begin(), folders.end() - kEmptyFolders);

  Bytes random(20000);
  std::vector<char> buffer;
  for (int i = 0; i < kFiles; ++i) {
    // The remainder runs from 0 to 15872, so sizes run from 512 to 16384 inclusive.
    const std::size_t size = 512 + random.next() % (16 * 1024 - 512 + 1);
    random.fill(buffer, size);
    const fs::path relative = filled[static_cast<std::size_t>(i) % filled.size()] / numbered("f%05d.bin", i);
    writeFile(root / relative, buffer.data(), size);
    set.files.push_back(relative);
    set.bytes += size;
  }
  // A few links: to files in a sibling folder, to a folder, and one that points nowhere.
  for (int i = 0; i < 6; ++i) {
    const fs::path& target = set.files[static_cast<std::size_t>(i) * 997];
    // Indexes 1, 8, 15, 22, 29 and 36 fall on subfolders, not on top folders (multiples of 10), so
    // `../..` reaches the root. For i = 1, d00/s7/link1 points to ../../d02/s1/f00997.bin.
    fs::create_symlink(fs::path("..") / ".." / target, root / folders[static_cast<std::size_t>(i) * 7 + 1] /
                                                         numbered("link%d", i));
  }
  // The target is resolved from the link's own folder, here the root. The links enter neither
  // set.files nor set.bytes.
  fs::create_directory_symlink("d01", root / "d00-link");
  fs::create_symlink("missing-target", root / "d02" / "dangling");
  return set;
}

DataSet buildHugeTree(const fs::path& root) {
  constexpr int kTopFolders = 10;
  constexpr int kSubfolders = 199;
  constexpr int kFiles = 200000;
  DataSet set{"huge", root, {}, 0};
  fs::remove_all(root);
  fs::create_directories(root);

  std::vector<fs::path> folders;
  for (int top = 0; top < kTopFolders; ++top) {
    const fs::path folder = numbered("h%02d", top);
    folders.push_back(folder);
    for (int sub = 0; sub < kSubfolders; ++sub) folders.push_back(folder / numbered("s%03d", sub));
  }
  for (const auto& folder : folders) fs::create_directories(root / folder);

  Bytes random(200000);
  std::vector<char> buffer;
  for (int i = 0; i < kFiles; ++i) {
    const std::size_t size = 512 + random.next() % (4 * 1024 - 512 + 1);
    random.fill(buffer, size);
    const fs::path relative = folders[static_cast<std::size_t>(i) % folders.size()] / numbered("f%06d.bin", i);
    writeFile(root / relative, buffer.data(), size);
    set.files.push_back(relative);
    set.bytes += size;
  }
  return set;
}

DataSet buildLargeTree(const fs::path& root) {
  constexpr int kFiles = 6;
  constexpr std::size_t kFileBytes = 128ull * 1024 * 1024;
  constexpr std::size_t kChunk = 8ull * 1024 * 1024;
  DataSet set{"large", root, {}, 0};
  fs::remove_all(root);
  fs::create_directories(root);
  Bytes random(6);
  std::vector<char> buffer;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path relative = numbered("blob%d.bin", i);
    const fs::path path = root / relative;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
    // kFileBytes must stay a multiple of kChunk (here 16 chunks), or the last pass would write
    // past it and set.bytes would be wrong.
    for (std::size_t done = 0; done < kFileBytes; done += kChunk) {
      random.fill(buffer, kChunk);
      if (::write(fd, buffer.data(), kChunk) != static_cast<ssize_t>(kChunk)) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "write " + path.string());
      }
    }
    ::close(fd);
    set.files.push_back(relative);
    set.bytes += kFileBytes;
  }
  return set;
}

std::vector<fs::path> changedSubset(const DataSet& set, int round) {
  std::vector<fs::path> result;
  // Round 3 picks files 3, 103, 203 and so on, and round 103 the same. A start beyond the end
  // gives an empty list, as round 6 does for the six large files.
  for (std::size_t i = static_cast<std::size_t>(round % 100); i < set.files.size(); i += 100) {
    result.push_back(set.files[i]);
  }
  return result;
}

void rewriteFiles(const fs::path& root, const std::vector<fs::path>& files, std::uint64_t seed) {
  constexpr std::size_t kChunk = 1024 * 1024;
  // One generator runs through the whole list, so the same seed, list and file sizes give
  // identical bytes under different roots.
  Bytes random(seed);
  std::vector<char> buffer;
  for (const auto& relative : files) {
    const fs::path path = root / relative;
    // Read before the open, since O_TRUNC cuts the file to zero and its old size would be lost.
    auto left = static_cast<std::size_t>(fs::file_size(path));
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
    while (left > 0) {
      const std::size_t size = std::min(left, kChunk);
      random.fill(buffer, size);
      if (::write(fd, buffer.data(), size) != static_cast<ssize_t>(size)) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "write " + path.string());
      }
      left -= size;
    }
    ::close(fd);
  }
}

}  // namespace tolvane::bench
