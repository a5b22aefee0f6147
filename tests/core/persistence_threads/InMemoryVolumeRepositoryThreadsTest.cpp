/*
 * Runs four threads against one in-memory repository, mixing saves, updates, locked reads and
 * timestamp reads. Each list written holds copies of one volume, so a reader can detect a mix of
 * two writes by comparing elements with the first.
 */
#include "core/persistence/InMemoryVolumeRepository.h"

#include <gtest/gtest.h>

#include <thread>

namespace tolvane {
namespace {

Volume vol(int n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = static_cast<std::uint8_t>(n);
  return Volume{Uuid(bytes), VolumeSize{512, SizeUnit::MB}, "/home/u/v" + std::to_string(n)};
}

// Readers, writers and updaters from several threads at once: every list a reader sees is one
// that some writer saved whole.
TEST(InMemoryVolumeRepositoryThreads, ConcurrentCallsSeeWholeLists) {
  InMemoryVolumeRepository repository({vol(0)});
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Adding t puts the threads on different operations at the same i, and over 300 rounds
        // each thread runs all four.
        switch ((t + i) % 4) {
          case 0: repository.save(std::vector<Volume>(static_cast<std::size_t>(1 + i % 5), vol(t))); break;
          case 1:
            (void)repository.updateVolumes([&](std::vector<Volume>& volumes) { volumes.assign(2, vol(t + 10)); });
            break;
          case 2:
            repository.withLockedVolumes([&](const std::vector<Volume>& volumes) {
              for (const auto& volume : volumes) {
                if (volume != volumes.front()) torn = true;
              }
            });
            break;
          default: (void)repository.lastModifiedTimestamp(); break;
        }
      }
    });
  }
  // Joining first lets the final checks see the finished work of every thread.
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn);
  EXPECT_TRUE(repository.lastModifiedTimestamp());
}

}  // namespace
}  // namespace tolvane
