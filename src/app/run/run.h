// The clean-up run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "options/option_set.h"

namespace fernhollow::app {

// The clean-up's two options, as registered.
struct Options {
  options::TextOption imagesRootPath;
  options::BoolOption dryRun;
};

// Registers imagesRootPath and dryRun into the set.
Options registerOptions(options::OptionSet& set);

// Scan, match, guard, then report (dry run) or delete, with the options of the set they
// were registered in. Returns after a dry run or the deletion loop; ends the process
// with status 1, 2 or 3 otherwise.
void Run(const options::OptionSet& set, const Options& options);

// Logs err at error level and ends the process with exitCode.
[[noreturn]] void logErrorAndExit(std::string_view err, int exitCode);

}  // namespace fernhollow::app
