#include "config/step.h"

#include <atomic>
#include <utility>

#include "base/process.h"
#include "base/sys_error.h"
#include "config/dump.h"
#include "config/http/fetch.h"
#include "config/logger.h"
#include "config/rereading.h"
#include "options/command_line.h"

namespace fernhollow::config {
namespace {

// Used when the process was started without even its own name.
constexpr const char* kFallbackProgramName = "Fernhollow";

// A run is often started by a scheduler, with nobody to notice that it hangs: a server
// that never answers must not hold it, nor a re-read, for ever. 30 s covers connecting to
// a slow or far server; 60 s without a byte is as long as common reverse proxies wait
// for a quiet server before they give up themselves. A slow body that keeps coming is
// still read to its end, within the time of the read as a whole (ReadLimits).
constexpr http::FetchLimits kFetchLimits{std::chrono::seconds(30), std::chrono::seconds(60)};

std::unique_ptr<http::FetchedBody> fetchWithLimits(const std::string& url, const Report& report,
                                                   base::Deadline deadline) {
  return http::fetchUrl(url, report, kFetchLimits, deadline);
}

StepOutcome endWith(int status, int fd, std::string text) { return {status, fd, std::move(text)}; }

}  // namespace

Arguments argumentsOf(int argc, char** argv) {
  Arguments arguments;
  const bool hasName = argc > 0 && argv != nullptr && argv[0] != nullptr;
  arguments.programName = hasName ? argv[0] : kFallbackProgramName;
  for (int i = 1; i < argc; ++i) arguments.args.emplace_back(argv[i]);
  return arguments;
}

StepOutcome configure(const UpdateContext& context, const Arguments& arguments) {
  options::OptionSet& set = *context.set;
  set.setProgramName(arguments.programName);

  const options::ParseResult parsed = options::parseCommandLine(set, arguments.args);
  switch (parsed.status) {
    case options::ParseResult::Status::Error:
      return endWith(2, 2, parsed.message + "\n" + set.usageText());
    case options::ParseResult::Status::Help:
      return endWith(2, 2, set.usageText());
    case options::ParseResult::Status::Ok:
      break;
  }

  // The read writes its own messages; they are all that a failed start shows.
  if (!update(context).ok) return endWith(1, 2, "");

  // Written before the log exists, so standard output holds the dump and nothing else.
  if (context.options.dumpflags.get()) return {0, 1, "", true};
  return {};
}

void runStep(options::OptionSet& set, const Options& options, int argc, char** argv) {
  static std::atomic<bool> ran{false};
  if (ran.exchange(true)) {
    logMessage("duplicate call of the configuration step detected");
    base::exitProcess(2);
  }

  const UpdateContext context{&set, options, Report::inPieces(logMessageInPieces), fetchWithLimits};
  const StepOutcome outcome = configure(context, argumentsOf(argc, argv));
  if (outcome.exitStatus) {
    if (outcome.dump) {
      const int err = writeDump(outcome.fd, set, options);
      // A dump that did not arrive must not look like one that did.
      if (err != 0) {
        logMessage("cannot write the flags dump to standard output: [" +
                   base::FsError{"write", "/dev/stdout", err}.text() + "]");
        base::exitProcess(1);
      }
    } else if (!outcome.text.empty()) {
      base::writeAll(outcome.fd, outcome.text);
    }
    base::exitProcess(*outcome.exitStatus);
  }
  if (!startRereading(context)) {
    logMessage("cannot start re-reading the config: the system refused a new thread");
    base::exitProcess(1);
  }
}

}  // namespace fernhollow::config
