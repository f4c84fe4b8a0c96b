/*
 * Starts a pthread that is detached from the outset, so its resources are freed when it ends and
 * nobody has to join it.
 */
#include "base/detached_thread.h"

#include <limits.h>
#include <pthread.h>

namespace fernhollow::base {

bool startDetachedThread(void* (*body)(void*), void* argument, std::size_t stackBytes) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackBytes != 0) {
    // pthread_attr_setstacksize refuses sizes below this minimum, which would leave the default
    // stack size in force.
    if (stackBytes < static_cast<std::size_t>(PTHREAD_STACK_MIN)) stackBytes = PTHREAD_STACK_MIN;
    ::pthread_attr_setstacksize(&attributes, stackBytes);
  }
  pthread_t thread;
  const int failed = ::pthread_create(&thread, &attributes, body, argument);
  ::pthread_attr_destroy(&attributes);
  return failed == 0;
}

}  // namespace fernhollow::base
