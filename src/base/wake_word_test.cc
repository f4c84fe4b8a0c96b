#include "base/wake_word.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "gtest/gtest.h"

namespace fernhollow::base {
namespace {

using namespace std::chrono_literals;

// A waiter sees the change another thread makes and announces; the limit is only a
// backstop, far beyond what the wake takes.
TEST(WakeWord, AWaiterIsWokenByTheChange) {
  std::atomic<std::uint32_t> word{0};
  std::atomic<bool> waiting{false};
  std::thread waiter([&] {
    waiting = true;
    while (word.load() == 0) waitForChange(word, 0, 60s);
  });
  while (!waiting) std::this_thread::yield();
  word.store(1);
  wakeWaiters(word);
  waiter.join();
  EXPECT_EQ(word.load(), 1u);
}

// A word that no longer holds what the caller saw, and a limit that passes, both end the
// wait: neither may hold the caller for ever.
TEST(WakeWord, EveryWaitEnds) {
  std::atomic<std::uint32_t> word{7};
  waitForChange(word, 6, 60s);
  const auto before = std::chrono::steady_clock::now();
  waitForChange(word, 7, 20ms);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
}

}  // namespace
}  // namespace fernhollow::base
