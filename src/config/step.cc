#include "config/step.h"

#include <atomic>
#include <string>
#include <vector>

#include "base/process.h"
#include "config/dump.h"
#include "config/logger.h"
#include "config/rereading.h"
#include "config/update.h"
#include "options/command_line.h"
#include "options/option_set.h"

namespace fernhollow::config {
namespace {

// Used when the process was started without even its own name.
constexpr const char* kFallbackProgramName = "Fernhollow";

options::BoolOption allowUnknownFlags;
options::BoolOption allowMissingConfig;
options::TextOption config;
options::DurationOption configUpdateInterval;
options::BoolOption dumpflags;

}  // namespace

void registerConfigurationOptions() {
  options::OptionSet& set = options::optionSet();
  allowUnknownFlags = set.registerBool(
      "allowUnknownFlags", false, "Don't terminate the app if ini file contains unknown flags.");
  allowMissingConfig = set.registerBool("allowMissingConfig", false,
                                        "Don't terminate the app if the ini file cannot be read.");
  config = set.registerText(
      "config", "",
      "Path to the INI configuration file the options are read from. May be relative to the current executable path.");
  configUpdateInterval = set.registerDuration(
      "configUpdateInterval", 0,
      "Update interval for re-reading config file set via -config flag. Zero disables config file re-reading.");
  dumpflags = set.registerBool(
      "dumpflags", false,
      "Dumps values for all flags defined in the app into stdout in ini-compatible syntax and terminates the app.");
}

void runConfigurationStep(int argc, char** argv) {
  static std::atomic<bool> ran{false};
  if (ran.exchange(true)) {
    logMessage("duplicate call of the configuration step detected");
    base::exitProcess(2);
  }

  options::OptionSet& set = options::optionSet();
  const bool hasName = argc > 0 && argv != nullptr && argv[0] != nullptr;
  set.setProgramName(hasName ? argv[0] : kFallbackProgramName);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const options::ParseResult parsed = options::parseCommandLine(set, args);
  switch (parsed.status) {
    case options::ParseResult::Status::Error:
      base::writeAll(2, parsed.message + "\n" + set.usageText());
      base::exitProcess(2);
    case options::ParseResult::Status::Help:
      base::writeAll(2, set.usageText());
      base::exitProcess(2);
    case options::ParseResult::Status::Ok:
      break;
  }

  // The read writes its own messages; they are all that a failed start shows.
  if (!updateProcessOptions().ok) base::exitProcess(1);

  // Written before the log exists, so standard output holds the dump and nothing else.
  if (dumpflags.get()) {
    base::writeAll(1, dumpText(set));
    base::exitProcess(0);
  }

  startRereading();
}

}  // namespace fernhollow::config
