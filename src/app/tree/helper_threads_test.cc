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

}  // namespace
}  // namespace fernhollow::app
