// Runs the binary with its standard output on a descriptor of the test's choosing: a
// pseudo-terminal, a file, a pipe, a device or a pipe nobody reads.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

namespace fernhollow::testing {

enum class Output {
  Terminal,    // a pseudo-terminal in raw mode, so the bytes arrive as written
  File,        // a regular file, read back after the run
  Pipe,        // a pipe the test reads while the child runs
  NullDevice,  // /dev/null: nothing to read back
  FullDevice,  // /dev/full: every write fails with ENOSPC
  ClosedPipe,  // a pipe whose read end is closed before the child starts
};

struct OutputOptions {
  std::string workingDirectory = {};  // empty: the test's own
  std::vector<std::string> environment = minimalEnvironment();
  bool nonBlocking = false;             // O_NONBLOCK set on the output before the child starts
  bool ignoreSigpipe = false;           // SIGPIPE ignored in the child, which survives exec
  bool otherStreamsOnTerminal = false;  // stdin and stderr on a second pseudo-terminal
};

struct OutputResult : RunResult {
  // Whether the output's open file description was still non-blocking after the run.
  bool nonBlockingAfter = false;
};

// Runs the binary as "Fernhollow" with the given arguments. `out` holds what reached the
// terminal, file or pipe; `err` what reached standard error. A child that runs longer
// than a minute is killed and the test is failed.
OutputResult runWithOutput(Output output, const std::vector<std::string>& args,
                           const OutputOptions& options = {});

}  // namespace fernhollow::testing
