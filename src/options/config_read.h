// Read and apply on the process's option set, with the configuration logger and the
// HTTP client: what the configuration step runs once and the re-reading runs again.
#pragma once

#include "options/config_apply.h"

namespace fernhollow::options {

// Needs the configuration options registered. One read at a time across all threads.
ApplyResult readAndApplyConfiguration();

}  // namespace fernhollow::options
