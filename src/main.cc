// Start-up: options, configuration, the log, then the clean-up run.
#include <string>

#include "app/run.h"
#include "base/process.h"
#include "config/http/fetch.h"
#include "config/registration.h"
#include "config/step.h"
#include "logging/log.h"
#include "options/option_set.h"

namespace fernhollow {
namespace {

options::TextOption logLevel;

void registerLogLevel(options::OptionSet& set) {
  logLevel = set.registerText(
      "logLevel", "info",
      "The minimum log level required to write out a log message. (panic,fatal,error,warn,info,debug,trace)");
}

// An unknown level name silently means debug.
void initializeLog() {
  const auto level = logging::parseLevel(logLevel.get());
  logging::setLevel(level.value_or(logging::Level::Debug));
  logging::setOutput(1, "/dev/stdout");
}

}  // namespace
}  // namespace fernhollow

int main(int argc, char** argv) {
  using namespace fernhollow;
  // libcurl's global set-up is not thread-safe: it runs before any thread exists.
  config::http::initializeHttp();
  // The process's one set: the clean-up registers into it on its own.
  options::OptionSet& set = options::optionSet();
  app::registerOptions();
  const config::Options configOptions = config::registerOptions(set);
  registerLogLevel(set);
  config::runStep(set, configOptions, argc, argv);
  initializeLog();
  logging::logf(logging::Level::Info, "Starting Fernhollow...");
  app::Run();
  base::exitProcess(0);
}
