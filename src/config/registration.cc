#include "config/registration.h"

namespace fernhollow::config {

Options registerOptions(options::OptionSet& set) {
  Options own;
  own.allowUnknownFlags = set.registerBool(
      "allowUnknownFlags", false, "Don't terminate the app if ini file contains unknown flags.");
  own.allowMissingConfig = set.registerBool(
      "allowMissingConfig", false, "Don't terminate the app if the ini file cannot be read.");
  own.config = set.registerText(
      "config", "",
      "Path to the INI configuration file the options are read from. May be relative to the current executable path.");
  own.configUpdateInterval = set.registerDuration(
      "configUpdateInterval", 0,
      "Update interval for re-reading config file set via -config flag. Zero disables config file re-reading.");
  own.dumpflags = set.registerBool(
      "dumpflags", false,
      "Dumps values for all flags defined in the app into stdout in ini-compatible syntax and terminates the app.");
  return own;
}

}  // namespace fernhollow::config
