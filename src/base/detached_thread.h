// Threads that live until the process ends: nobody joins them, and the process ends
// through _exit, so nothing is torn down beneath them.
#pragma once

namespace fernhollow::base {

// Starts body(argument) on a new detached thread, which inherits the caller's signal
// mask. False when the system refuses another thread.
bool startDetachedThread(void* (*body)(void*), void* argument);

}  // namespace fernhollow::base
