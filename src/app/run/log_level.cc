/*
 * Declares the logLevel text option with its default, info, in whichever option set is passed in.
 */
#include "app/run/log_level.h"

namespace fernhollow::app {

options::TextOption registerLogLevel(options::OptionSet& set) {
  return set.registerText(
      "logLevel", "info",
      "The minimum log level required to write out a log message. (panic,fatal,error,warn,info,debug,trace)");
}

}  // namespace fernhollow::app
