#include "base/monotonic_sleep.h"

#include <errno.h>
#include <time.h>

namespace fernhollow::base {

void sleepFor(std::int64_t nanoseconds) {
  if (nanoseconds <= 0) return;
  constexpr std::int64_t kPerSecond = 1000000000;
  timespec left{static_cast<time_t>(nanoseconds / kPerSecond),
                static_cast<long>(nanoseconds % kPerSecond)};
  // clock_nanosleep returns the error number itself and leaves what is left in `left`.
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

}  // namespace fernhollow::base
