#include "options/configuration.h"

#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/process.h"
#include "options/command_line.h"
#include "options/option_set.h"

namespace fernhollow::options {
namespace {

// Used when the process was started without even its own name.
constexpr const char* kFallbackProgramName = "Fernhollow";

BoolOption allowUnknownFlags;
BoolOption allowMissingConfig;
TextOption config;
DurationOption configUpdateInterval;
BoolOption dumpflags;

// "YYYY/MM/DD HH:MM:SS " in local time, the start of every configuration message.
std::string localTimestamp() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local) == nullptr) return "0000/00/00 00:00:00 ";
  char buffer[32];
  if (::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local) == 0) {
    return "0000/00/00 00:00:00 ";
  }
  return buffer;
}

void writeConfigMessage(const std::string& message) {
  base::writeAll(2, localTimestamp() + "config: " + message + "\n");
}

}  // namespace

void registerConfigurationOptions() {
  OptionSet& set = optionSet();
  allowUnknownFlags = set.registerBool(
      "allowUnknownFlags", false, "Don't terminate the app if ini file contains unknown flags.");
  allowMissingConfig = set.registerBool("allowMissingConfig", false,
                                        "Don't terminate the app if the ini file cannot be read.");
  config = set.registerText("config", "",
                            "Path to the INI configuration file the options are read from. May be "
                            "relative to the current executable path.");
  configUpdateInterval = set.registerDuration(
      "configUpdateInterval", 0,
      "Update interval for re-reading config file set via -config flag. Zero disables config "
      "file re-reading.");
  dumpflags = set.registerBool("dumpflags", false,
                               "Dumps values for all flags defined in the app into stdout in "
                               "ini-compatible syntax and terminates the app.");
}

void runConfigurationStep(int argc, char** argv) {
  static std::atomic<bool> ran{false};
  if (ran.exchange(true)) {
    writeConfigMessage("duplicate call of the configuration step detected");
    base::exitProcess(2);
  }

  OptionSet& set = optionSet();
  const bool hasName = argc > 0 && argv != nullptr && argv[0] != nullptr;
  set.setProgramName(hasName ? argv[0] : kFallbackProgramName);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const ParseResult parsed = parseCommandLine(set, args);
  switch (parsed.status) {
    case ParseResult::Status::Error:
      base::writeAll(2, parsed.message + "\n" + set.usageText());
      base::exitProcess(2);
    case ParseResult::Status::Help:
      base::writeAll(2, set.usageText());
      base::exitProcess(2);
    case ParseResult::Status::Ok:
      break;
  }

  // Next: read and apply the configuration named by `config` (failure: status 1), write
  // the dump and end with status 0 when `dumpflags` is set, then start the re-reading
  // on the hang-up signal and every `configUpdateInterval`.
}

}  // namespace fernhollow::options
