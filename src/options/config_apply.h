// Applying configuration entries to the option set, and read and apply as one step.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "options/config_reader.h"
#include "options/option_set.h"

namespace fernhollow::options {

struct ApplyResult {
  bool ok = false;
  std::map<std::string, std::string> changed;  // option name -> its new value text
};

// Applies the entries in order. Options set on the command line are left alone.
// Unknown names (while allowUnknownFlags is false or missing) and rejected values are
// reported and applying goes on; the result then fails and no option is changed. A read
// that succeeds puts all its values in place at once (OptionSet::setTogether).
ApplyResult applyConfigEntries(OptionSet& set, const std::vector<ConfigEntry>& entries,
                               const Option* allowUnknownFlags, const ConfigReport& report);

struct ConfigContext {
  OptionSet* set = nullptr;
  const Option* config = nullptr;
  const Option* allowMissingConfig = nullptr;
  const Option* allowUnknownFlags = nullptr;
  ConfigReport report;
  ConfigFetch fetch;
};

// Finds the source named by `config`, reads it with its imports and applies the
// entries. No source at all (or no `config` option) succeeds with nothing changed. Safe to call
// from several threads: one read and apply runs at a time.
ApplyResult readAndApply(const ConfigContext& context);

}  // namespace fernhollow::options
