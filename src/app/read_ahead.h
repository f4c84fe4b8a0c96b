// How many helper threads read the file system ahead of the caller.
#pragma once

#include <cstddef>
#include <string>

namespace fernhollow::app {

// One per CPU the process may use (so `taskset -c 0` gives one). The path names the
// file system the helpers will read, for a count that may one day depend on it.
std::size_t readAheadHelpers(const std::string& path);

}  // namespace fernhollow::app
