#include "config/hang_up_signal.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/detached_thread.h"

namespace fernhollow::config {
namespace {

bool hangUpPending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGHUP) == 1;
}

bool hangUpBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGHUP) == 1;
}

// Every case runs on a thread of its own and sends SIGHUP to that thread only, so the
// test process's other threads keep their masks and nothing reaches them.
template <typename Body>
void onOwnThread(Body body) {
  std::thread thread(body);
  thread.join();
}

TEST(HangUpSignal, WaitingTakesThePendingSignalAndSeveralCountAsOne) {
  onOwnThread([] {
    ASSERT_TRUE(blockHangUp());
    ASSERT_TRUE(hangUpBlocked());
    raise(SIGHUP);
    raise(SIGHUP);
    ASSERT_TRUE(hangUpPending());
    EXPECT_TRUE(waitForHangUp());
    EXPECT_FALSE(hangUpPending());
    unblockHangUp();
    EXPECT_FALSE(hangUpBlocked());
  });
}

TEST(HangUpSignal, DiscardingDropsAPendingSignalAndDoesNotWaitForOne) {
  onOwnThread([] {
    ASSERT_TRUE(blockHangUp());
    raise(SIGHUP);
    discardPendingHangUp();
    EXPECT_FALSE(hangUpPending());
    // Nothing pending: must come back at once rather than wait for the next signal.
    discardPendingHangUp();
    EXPECT_FALSE(hangUpPending());
    unblockHangUp();
  });
}

std::atomic<int> childSawBlocked{-1};

void* recordMask(void*) {
  childSawBlocked = hangUpBlocked() ? 1 : 0;
  return nullptr;
}

TEST(HangUpSignal, AThreadStartedAfterBlockingInheritsTheMask) {
  onOwnThread([] {
    ASSERT_TRUE(blockHangUp());
    ASSERT_TRUE(base::startDetachedThread(recordMask, nullptr));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (childSawBlocked == -1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(childSawBlocked, 1);
    unblockHangUp();
  });
}

}  // namespace
}  // namespace fernhollow::config
