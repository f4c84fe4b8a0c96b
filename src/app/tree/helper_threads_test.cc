#include "app/tree/helper_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fernhollow::app {
namespace {

// Each run of the task waits until all the helpers of its round have arrived, which
// only ends if they really run at the same time; the count shows nobody ran it twice.
TEST(HelperThreads, EachRoundRunsTheTaskOnceOnEveryHelperAtOnce) {
  for (std::size_t count : {4u, 1u, 7u, 2u}) {
    std::atomic<std::size_t> arrived{0};
    std::atomic<bool> allMet{true};
    const std::size_t started = startHelpers(count, [&] {
      arrived.fetch_add(1);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (arrived.load() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
          allMet = false;
          return;
        }
        std::this_thread::yield();
      }
    });
    awaitHelpers();
    EXPECT_EQ(started, count);
    EXPECT_EQ(arrived.load(), count);
    EXPECT_TRUE(allMet) << count << " helpers did not all run at once";
  }
}

TEST(HelperThreads, AwaitReturnsOnlyOnceTheTaskHasReturnedEverywhere) {
  std::atomic<int> finished{0};
  startHelpers(3, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished.fetch_add(1);
  });
  awaitHelpers();
  EXPECT_EQ(finished.load(), 3);
}

TEST(HelperThreads, NoHelpersAskedForNoneStarted) {
  bool ran = false;
  EXPECT_EQ(startHelpers(0, [&] { ran = true; }), 0u);
  awaitHelpers();
  EXPECT_FALSE(ran);
}

// A task widened by one of its helpers is taken up by the new ones as well, once each,
// and they run at the same time as the first; parked helpers of an earlier, wider task
// are among those that take it up. After the task ended nothing widens.
TEST(HelperThreads, AWidenedTaskIsTakenUpByTheNewHelpersOnce) {
  startHelpers(6, [] {});
  awaitHelpers();
  std::atomic<std::size_t> arrived{0};
  std::atomic<std::size_t> widenedTo{0};
  std::atomic<bool> allMet{true};
  const std::size_t started = startHelpers(2, [&] {
    if (arrived.fetch_add(1) == 0) widenedTo = widenHelpers(9);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (arrived.load() < 9) {
      if (std::chrono::steady_clock::now() > deadline) {
        allMet = false;
        return;
      }
      std::this_thread::yield();
    }
  });
  awaitHelpers();
  EXPECT_EQ(started, 2u);
  EXPECT_EQ(widenedTo.load(), 9u);
  EXPECT_EQ(arrived.load(), 9u);
  EXPECT_TRUE(allMet);
  EXPECT_EQ(widenHelpers(12), 0u);
  // The next task starts from what it asks for, not from the widened count.
  std::atomic<std::size_t> ran{0};
  EXPECT_EQ(startHelpers(3, [&] { ran.fetch_add(1); }), 3u);
  awaitHelpers();
  EXPECT_EQ(ran.load(), 3u);
}

}  // namespace
}  // namespace fernhollow::app
