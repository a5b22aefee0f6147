#include "helper/ConsoleUser.h"
#include "helper/LookupDeadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace tolvane::helper {
namespace {

using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A lookup that hangs until released, as one on a file system that stopped answering.
TEST(LookupDeadline, AnswersInTimeOrCountsAsNoInformationAndBoundsTheLateOnes) {
  EXPECT_EQ(LookupDeadline::run<int>([] { return 7; }, 5s), 7);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  const auto hanging = [&] {
    ++started;
    released.wait();
    return 1;
  };
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(LookupDeadline::run<int>(hanging, 50ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(LookupDeadline::lateNow(), 1u);

  // Up to the bound, each further hanging lookup takes a thread; beyond it none starts.
  for (std::size_t i = 1; i < LookupDeadline::kMaxLate; ++i) {
    EXPECT_EQ(LookupDeadline::run<int>(hanging, 1ms), std::nullopt);
  }
  ASSERT_TRUE(waitUntil([&] { return started == static_cast<int>(LookupDeadline::kMaxLate); }));
  EXPECT_EQ(LookupDeadline::run<int>(hanging, 1s), std::nullopt);
  EXPECT_EQ(LookupDeadline::run<int>([] { return 2; }, 1s), std::nullopt);
  EXPECT_EQ(started, static_cast<int>(LookupDeadline::kMaxLate));

  // Once the file system answers again, the late ones finish and lookups run again.
  release.set_value();
  EXPECT_TRUE(waitUntil([] { return LookupDeadline::lateNow() == 0; }));
  EXPECT_EQ(LookupDeadline::run<int>([] { return 3; }, 5s), 3);
}

}  // namespace
}  // namespace tolvane::helper

namespace tolvane::helper {
namespace {

// The password database behind NSS (LDAP, sssd) may stop answering: the owner of a mount the guard
// decides about is looked up under the same deadline, and a late answer is told from "no such user".
TEST(OwnerLookupInTime, APasswordDatabaseThatDoesNotAnswerIsLateNotAbsent) {
  const ConsoleUser ann{"ann", 1000, 1000, "/home/ann"};
  const auto found = lookUpOwnerInTime(1000, [&](uid_t uid) -> std::optional<ConsoleUser> {
    return uid == 1000 ? std::optional(ann) : std::nullopt;
  });
  EXPECT_EQ(found.user, ann);
  EXPECT_FALSE(found.late);
  const auto absent = lookUpOwnerInTime(1001, [&](uid_t) -> std::optional<ConsoleUser> { return std::nullopt; });
  EXPECT_EQ(absent.user, std::nullopt);
  EXPECT_FALSE(absent.late);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto before = std::chrono::steady_clock::now();
  const auto hanging = lookUpOwnerInTime(
      1000,
      [&, released](uid_t) -> std::optional<ConsoleUser> {
        released.wait();
        return ann;
      },
      50ms);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_TRUE(hanging.late);
  EXPECT_EQ(hanging.user, std::nullopt);
  release.set_value();
  EXPECT_TRUE(waitUntil([] { return LookupDeadline::lateNow() == 0; }));

  // With no stand-in, the real database: root is in it.
  EXPECT_EQ(lookUpOwnerInTime(0).user.value_or(ConsoleUser{}).name, "root");
}

}  // namespace
}  // namespace tolvane::helper
