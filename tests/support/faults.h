// Runs of the program with the fault library (tests/faults/shim.c) preloaded: the faults
// it is to make, in its own rule syntax, and where it notes each one it made. Only the
// end-to-end tests, which are built with the library's path, include this.
#pragma once

#include <string>

#include "support/runner.h"

namespace fernhollow::testing {

inline void addFaults(RunOptions& options, const std::string& rules,
                      const std::string& faultLog = {}) {
  options.environment.push_back(std::string("LD_PRELOAD=") + FERNHOLLOW_FAULT_SHIM);
  options.environment.push_back("FERNHOLLOW_FAULTS=" + rules);
  if (!faultLog.empty()) options.environment.push_back("FERNHOLLOW_FAULTS_LOG=" + faultLog);
  // The sanitizer runtime wants to be loaded first; the fault library must come before it.
  options.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
}

}  // namespace fernhollow::testing
