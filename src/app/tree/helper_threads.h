// Helper threads that read the file system ahead of the caller's thread.
//
// The threads are made on first use and then parked between tasks; they are never
// joined and never destroyed, so the process can end (with _exit) at any moment.
// One task runs at a time, started and awaited by the same caller.
//
// How many the scan and the matching ask for depends on the file system (see
// read_ahead_width.h): one per CPU where calls are quick, many where each call waits on
// a network.
#pragma once

#include <cstddef>
#include <functional>

namespace fernhollow::app {

// Runs task on up to `count` helpers at once, each calling it once; returns how many
// took it up (fewer when threads could not be made, 0 when none could). The task must
// return once there is nothing left for it to do.
std::size_t startHelpers(std::size_t count, std::function<void()> task);

// Returns once every helper of the last startHelpers has returned from the task.
void awaitHelpers();

}  // namespace fernhollow::app
