// Waiting for a 32-bit word to change, and waking those that wait: the futex system
// call, which unlike a condition variable may be woken from a signal handler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace fernhollow::base {

// Returns once `word` may no longer hold `seen`: at once if it does not, otherwise when
// woken, after a signal, or at the latest after `limit`. The caller looks again.
void waitForChange(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                   std::chrono::milliseconds limit);

// Wakes every thread waiting on `word`. Safe in a signal handler.
void wakeWaiters(const std::atomic<std::uint32_t>& word);

}  // namespace fernhollow::base
