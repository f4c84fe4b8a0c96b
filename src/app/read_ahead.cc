#include "app/read_ahead.h"

#include "app/cpu_count.h"

namespace fernhollow::app {

// More helpers than CPUs would only pay where each call waits on a network or a disk;
// on the FUSE stand-in for a network share four times as many gave no gain (the
// figures are in bench/README.md), so the count stays at one per usable CPU.
std::size_t readAheadHelpers(const std::string& /*path*/) { return usableCpuCount(); }

}  // namespace fernhollow::app
