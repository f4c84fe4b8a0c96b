// How many CPUs this process may run on.
#pragma once

#include <cstddef>

namespace fernhollow::app {

// The CPUs in the process's affinity mask (so "taskset -c 0" gives 1), at least 1.
std::size_t usableCpuCount();

}  // namespace fernhollow::app
