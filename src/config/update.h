// An update: the source named by `config` found, read with its imports and its entries
// applied, as one step. The configuration step runs it once and the re-reading again.
#pragma once

#include "config/apply.h"
#include "config/registration.h"
#include "config/url_fetch.h"
#include "options/option_set.h"

namespace fernhollow::config {

// What an update works on and with.
struct UpdateContext {
  options::OptionSet* set = nullptr;
  Options options;  // registered in *set
  Report report;    // every message
  Fetch fetch;      // a URL's body
};

// No source at all (or no set or `config` option) succeeds with nothing changed. Safe
// to call from several threads: one update runs at a time, whatever its context.
ApplyResult update(const UpdateContext& context);

}  // namespace fernhollow::config
