/*
 * Gathers the process-wide option set, three options looked up by name, the message writer and the
 * URL fetcher into one context, and returns what readAndApply makes of it.
 */
#include "options/config_read.h"

#include "options/config_logger.h"
#include "options/http_fetch.h"

namespace fernhollow::options {

ApplyResult readAndApplyConfiguration() {
  OptionSet& set = optionSet();
  ConfigContext context;
  context.set = &set;
  context.config = set.lookup("config");
  context.allowMissingConfig = set.lookup("allowMissingConfig");
  context.allowUnknownFlags = set.lookup("allowUnknownFlags");
  context.report = logConfigMessage;
  context.fetch = fetchUrl;
  return readAndApply(context);
}

}  // namespace fernhollow::options
