// The configuration step, the first act of main: the command line parsed, the
// configuration read and applied, the dump written when asked for, the re-reading
// started.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/registration.h"
#include "config/update.h"
#include "options/option_set.h"

namespace fernhollow::config {

struct Arguments {
  std::string programName;        // argv[0], or "Fernhollow" when there is none
  std::vector<std::string> args;  // those after it
};

Arguments argumentsOf(int argc, char** argv);

// How the step ends: by handing on to the run, or by ending the process after text.
struct StepOutcome {
  std::optional<int> exitStatus;  // none: hand on
  int fd = 2;                     // where text goes: 1 for the dump, 2 for the rest
  std::string text;               // written before the process ends; may be empty
  // The dump is written to fd before the process ends (writeDump): in pieces as it is
  // made, so it is not in text.
  bool dump = false;
};

// The step up to its ending, on the context's set: sets the program's name and parses
// the command line (errors and help: message and usage text, status 2), updates
// (failure: status 1, its messages written through the context's report), asks for the
// dump when dumpflags is set (status 0). Starts nothing and ends nothing.
StepOutcome configure(const UpdateContext& context, const Arguments& arguments);

// The step on set, whose configuration options were registered as `options`, with the
// configuration logger and the HTTP client: ends the process as configure decides, or
// starts the re-reading and returns. Runs once per process: a second call writes a
// configuration message and ends the process with status 2.
void runStep(options::OptionSet& set, const Options& options, int argc, char** argv);

}  // namespace fernhollow::config
