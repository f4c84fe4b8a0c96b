// Applying configuration entries to an option set.
#pragma once

#include <map>
#include <string>

#include "config/entries.h"
#include "options/option_set.h"

namespace fernhollow::config {

struct ApplyResult {
  bool ok = false;
  std::map<std::string, std::string> changed;  // option name -> its new value text
};

// Applies the entries in order. Options set on the command line are left alone.
// Unknown names (while allowUnknownFlags is false or has no option) and rejected values
// are reported and applying goes on; the result then fails and no option is changed. A
// read that succeeds puts all its values in place at once (OptionSet::setTogether).
// The entries are the applying's own: they are let go as soon as their values are
// taken, so that a long value is not held three times over at the end.
ApplyResult applyEntries(options::OptionSet& set, EntryList entries,
                         options::BoolOption allowUnknownFlags, const Report& report);

}  // namespace fernhollow::config
