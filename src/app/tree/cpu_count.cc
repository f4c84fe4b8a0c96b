#include "app/tree/cpu_count.h"

#include <errno.h>
#include <sched.h>
#include <unistd.h>

#include <vector>

namespace fernhollow::app {

std::size_t usableCpuCount() {
  // The mask must be at least as large as the kernel's; machines with more CPUs than a
  // cpu_set_t holds need a bigger one, so grow until the kernel accepts it.
  for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 20); cpus *= 2) {
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    std::vector<unsigned long> mask((bytes + sizeof(unsigned long) - 1) / sizeof(unsigned long));
    auto* set = reinterpret_cast<cpu_set_t*>(mask.data());
    if (::sched_getaffinity(0, bytes, set) == 0) {
      const int count = CPU_COUNT_S(bytes, set);
      return count > 0 ? static_cast<std::size_t>(count) : 1;
    }
    if (errno != EINVAL) break;
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

}  // namespace fernhollow::app
