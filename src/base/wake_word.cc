#include "base/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace fernhollow::base {
namespace {

// The word's own address: std::atomic<std::uint32_t> is a plain 32-bit word on Linux.
std::uint32_t* address(const std::atomic<std::uint32_t>& word) {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
  return const_cast<std::uint32_t*>(reinterpret_cast<const std::uint32_t*>(&word));
}

}  // namespace

void waitForChange(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                   std::chrono::milliseconds limit) {
  if (word.load(std::memory_order_acquire) != seen) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  struct timespec timeout;
  timeout.tv_sec = static_cast<time_t>(seconds.count());
  timeout.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(limit - seconds).count());
  // Woken, timed out, interrupted or the word already changed: all mean "look again".
  ::syscall(SYS_futex, address(word), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
}

void wakeWaiters(const std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace fernhollow::base
