// Helper threads that read the file system ahead of the caller's thread.
//
// The threads are made on first use and then parked between tasks; they are never
// joined and never destroyed, so the process can end (with _exit) at any moment.
// One task runs at a time, started and awaited by the same caller.
//
// How many the scan and the matching ask for depends on the file system (see
// read_ahead_width.h): one per CPU where calls are quick; where each call waits on a
// network, as many as it is learned to take (width_control.h), widened as the walk
// goes.
#pragma once

#include <cstddef>
#include <functional>

namespace fernhollow::app {

// Runs task on up to `count` helpers at once, each calling it once; returns how many
// took it up (fewer when threads could not be made, 0 when none could). The task must
// return once there is nothing left for it to do.
std::size_t startHelpers(std::size_t count, std::function<void()> task);

// Has up to `count` helpers in all take up the task under way, making the threads still
// missing, so that a task whose width is learned as it goes makes no more threads than
// it comes to use; returns how many take it up now. Only a helper of the task calls it,
// which keeps the task under way; after the task ended it does nothing.
std::size_t widenHelpers(std::size_t count);

// Returns once every helper of the last startHelpers has returned from the task.
void awaitHelpers();

}  // namespace fernhollow::app
