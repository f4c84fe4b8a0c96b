// Start-up: options, configuration, the log, then the clean-up run.
#include <string>

#include "app/run/log_level.h"
#include "app/run/run.h"
#include "base/process.h"
#include "base/start_up.h"
#include "config/http/fetch.h"
#include "config/registration.h"
#include "config/step.h"
#include "logging/log.h"
#include "options/option_set.h"

namespace fernhollow {
namespace {

// An unknown level name silently means debug.
void initializeLog(const options::TextOption& logLevel) {
  const auto level = logging::parseLevel(logLevel.get());
  logging::setLevel(level.value_or(logging::Level::Debug));
  logging::setOutput(1, "/dev/stdout");
}

}  // namespace
}  // namespace fernhollow

int main(int argc, char** argv) {
  using namespace fernhollow;
  // Before anything opens a descriptor.
  base::holdStandardDescriptors();
  base::endOnOutOfMemory();
  // libcurl's global set-up is not thread-safe: it runs before any thread exists.
  config::http::initializeHttp();
  options::OptionSet& set = options::optionSet();
  const app::Options appOptions = app::registerOptions(set);
  const config::Options configOptions = config::registerOptions(set);
  const options::TextOption logLevel = app::registerLogLevel(set);
  config::runStep(set, configOptions, argc, argv);
  initializeLog(logLevel);
  logging::logf(logging::Level::Info, "Starting Fernhollow...");
  app::Run(set, appOptions);
  base::exitProcess(0);
}
