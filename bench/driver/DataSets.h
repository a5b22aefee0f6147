#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::bench {

// A tree of files the measurements copy around, built from a fixed seed so two runs compare.
struct DataSet {
  std::string name;
  std::filesystem::path root;
  // Regular files, relative to the root, in creation order.
  std::vector<std::filesystem::path> files;
  std::uint64_t bytes = 0;
};

// 20,000 files of 0.5-16 KiB in 200 folders (the last five empty), plus a few symbolic links.
DataSet buildSmallTree(const std::filesystem::path& root);
// 200,000 files of 0.5-4 KiB in 2,000 folders (ten levels of 200), for the growth of the cost per
// file. Smaller files than the small tree's so that the copies the measurements make fit in memory.
DataSet buildHugeTree(const std::filesystem::path& root);
// Six files of 128 MiB each.
DataSet buildLargeTree(const std::filesystem::path& root);

// The files a "1 % changed" round rewrites: every hundredth file, starting at `round` % 100.
std::vector<std::filesystem::path> changedSubset(const DataSet& set, int round);
// Rewrites each file below `root` with new bytes of the same size.
void rewriteFiles(const std::filesystem::path& root, const std::vector<std::filesystem::path>& files,
                  std::uint64_t seed);

}  // namespace tolvane::bench
