// The clean-up run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fernhollow::app {

// Registers imagesRootPath and dryRun.
void registerOptions();

// Scan, match, guard, then report (dry run) or delete. Returns after a dry run or the
// deletion loop; ends the process with status 1, 2 or 3 otherwise.
void Run();

// Logs err at error level and ends the process with exitCode.
[[noreturn]] void logErrorAndExit(std::string_view err, int exitCode);

}  // namespace fernhollow::app
