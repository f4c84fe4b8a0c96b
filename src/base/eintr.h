// System calls made again when a signal handler interrupted them before they did
// anything (EINTR): opening, reading, writing, reading a folder, waiting for a signal.
// Inline, so a call in a hot loop costs what the hand-written loop did.
//
// Only for calls that fail with -1 and errno and are safe to repeat. Never close(): on
// Linux it frees the descriptor even when it reports EINTR (descriptor.h).
#pragma once

#include <errno.h>
#include <fcntl.h>

#include <type_traits>

namespace fernhollow::base {

// call() until it returns anything but a failure with EINTR; that result, with errno as
// the last call left it.
template <typename Call>
inline auto retryOnEintr(const Call& call) -> decltype(call()) {
  using Result = decltype(call());
  static_assert(std::is_integral_v<Result> && std::is_signed_v<Result>,
                "a call that reports failure as -1 and errno");
  for (;;) {
    const Result result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// open(path, flags) for flags without O_CREAT or O_TMPFILE (there is no mode): the
// descriptor, or -1 with errno.
inline int openRetrying(const char* path, int flags) {
  return retryOnEintr([path, flags] { return ::open(path, flags); });
}

}  // namespace fernhollow::base
