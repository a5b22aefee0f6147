// The walk over folder trees on a few threads, on made-up trees: every job visited once, errors
// and stops end it, and the jobs waiting at one time (each holds open descriptors) stay few.
#include "platform/ParallelWalk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace tolvane::test {
namespace {

using platform::ParallelWalk;

// A node of a made-up tree: node n has `fanOut` children n * fanOut + 1 ... while under `count`.
// Counts how many nodes are alive at once (constructed, not yet destroyed), as descriptors would be.
struct Alive {
  std::atomic<int> now = 0;
  std::atomic<int> most = 0;
};

class Node {
 public:
  Node(int id, Alive* alive) : id_(id), alive_(alive) { enter(); }
  Node(Node&& other) noexcept : id_(other.id_), alive_(std::exchange(other.alive_, nullptr)) {}
  Node& operator=(Node&&) = delete;
  Node(const Node&) = delete;
  ~Node() {
    if (alive_ != nullptr) --alive_->now;
  }
  [[nodiscard]] int id() const { return id_; }

 private:
  void enter() {
    const int now = ++alive_->now;
    int most = alive_->most;
    while (now > most && !alive_->most.compare_exchange_weak(most, now)) {}
  }
  int id_;
  Alive* alive_;
};

struct Tree {
  Tree(int nodes, int children) : count(nodes), fanOut(children) {}

  int count;
  int fanOut;
  Alive alive;
  std::mutex mutex;
  std::multiset<int> visited;

  void visit(Node& node, ParallelWalk<Node>& walk) {
    {
      std::lock_guard lock(mutex);
      visited.insert(node.id());
    }
    for (int child = node.id() * fanOut + 1; child <= node.id() * fanOut + fanOut && child < count; ++child) {
      walk.descend(Node(child, &alive));
    }
  }
};

TEST(ParallelWalk, EveryJobIsVisitedOnceWhateverTheThreads) {
  for (const unsigned threads : {1U, 2U, 4U, 8U}) {
    SCOPED_TRACE(threads);
    Tree tree(3000, 5);
    ParallelWalk<Node>::run(
        Node(0, &tree.alive), [&tree](Node& node, ParallelWalk<Node>& walk) { tree.visit(node, walk); }, threads);
    ASSERT_EQ(tree.visited.size(), 3000U);
    for (int id = 0; id < 3000; ++id) EXPECT_EQ(tree.visited.count(id), 1U) << id;
    EXPECT_EQ(tree.alive.now.load(), 0) << "every job is gone when the walk returns";
  }
}

TEST(ParallelWalk, AWideFolderKeepsFewJobsWaiting) {
  // One root with 5,000 children: handed out without a bound, they would all wait at once.
  constexpr unsigned kThreads = 4;
  Tree tree(5001, 5000);
  ParallelWalk<Node>::run(
      Node(0, &tree.alive), [&tree](Node& node, ParallelWalk<Node>& walk) { tree.visit(node, walk); }, kThreads);
  EXPECT_EQ(tree.visited.size(), 5001U);
  // Twice the threads waiting, one being visited per thread, and the one being handed over.
  EXPECT_LE(tree.alive.most.load(), static_cast<int>(2 * kThreads + kThreads + kThreads));
}

TEST(ParallelWalk, AFailedVisitEndsTheWalkAndIsRethrown) {
  for (const unsigned threads : {1U, 4U}) {
    SCOPED_TRACE(threads);
    Tree tree(20000, 3);
    const auto visit = [&tree](Node& node, ParallelWalk<Node>& walk) {
      if (node.id() == 7) throw std::runtime_error("unreadable folder");
      tree.visit(node, walk);
    };
    EXPECT_THROW(ParallelWalk<Node>::run(Node(0, &tree.alive), visit, threads), std::runtime_error);
    EXPECT_LT(tree.visited.size(), 20000U) << "jobs not begun are dropped";
    EXPECT_EQ(tree.alive.now.load(), 0);
  }
}

TEST(ParallelWalk, AStopEndsTheWalkWithoutAnError) {
  for (const unsigned threads : {1U, 4U}) {
    SCOPED_TRACE(threads);
    Tree tree(20000, 3);
    const auto visit = [&tree](Node& node, ParallelWalk<Node>& walk) {
      if (node.id() == 7) {
        walk.stop();
        return;
      }
      tree.visit(node, walk);
    };
    EXPECT_NO_THROW(ParallelWalk<Node>::run(Node(0, &tree.alive), visit, threads));
    EXPECT_LT(tree.visited.size(), 20000U);
    EXPECT_EQ(tree.alive.now.load(), 0);
  }
}

}  // namespace
}  // namespace tolvane::test
