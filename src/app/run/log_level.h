// The log's one option. The entry registers it, and sets the log up from it once the
// configuration is read; it lives here so that whatever builds the program's option
// set (the entry, the fuzz target of the command line) registers the same option.
#pragma once

#include "options/option_set.h"

namespace fernhollow::app {

// Registers logLevel into the set.
options::TextOption registerLogLevel(options::OptionSet& set);

}  // namespace fernhollow::app
