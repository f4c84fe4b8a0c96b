// Threads that live until the process ends: nobody joins them, and the process ends
// through _exit, so nothing is torn down beneath them.
#pragma once

#include <cstddef>

namespace fernhollow::base {

// Starts body(argument) on a new detached thread, which inherits the caller's signal
// mask. stackBytes 0 gives the system's default stack (several MiB); threads that only
// make system calls can do with far less, which matters once there are hundreds of
// them. False when the system refuses another thread.
bool startDetachedThread(void* (*body)(void*), void* argument, std::size_t stackBytes = 0);

}  // namespace fernhollow::base
