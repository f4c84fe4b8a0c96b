// Sleeping for a duration measured on the monotonic clock, so that setting the wall
// clock neither shortens nor stretches a wait.
#pragma once

#include <cstdint>

namespace fernhollow::base {

// Returns at once for zero or less; resumes after interruptions by signal handlers.
void sleepFor(std::int64_t nanoseconds);

}  // namespace fernhollow::base
