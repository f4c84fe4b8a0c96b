#include "base/detached_thread.h"

#include <pthread.h>

namespace fernhollow::base {

bool startDetachedThread(void* (*body)(void*), void* argument) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return false;
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int failed = ::pthread_create(&thread, &attributes, body, argument);
  ::pthread_attr_destroy(&attributes);
  return failed == 0;
}

}  // namespace fernhollow::base
