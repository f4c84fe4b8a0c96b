// The configuration's own five options, registered into a given option set and kept as
// the handles through which the configuration code reads them.
#pragma once

#include "options/option_set.h"

namespace fernhollow::config {

struct Options {
  options::BoolOption allowUnknownFlags;
  options::BoolOption allowMissingConfig;
  options::TextOption config;
  options::DurationOption configUpdateInterval;
  options::BoolOption dumpflags;
};

// Registers allowUnknownFlags, allowMissingConfig, config, configUpdateInterval and
// dumpflags, in this order.
Options registerOptions(options::OptionSet& set);

}  // namespace fernhollow::config
