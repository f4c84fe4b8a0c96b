// An update: the source named by `config` found, read with its imports and its entries
// applied, as one step. The configuration step runs it once and the re-reading again.
#pragma once

#include "config/apply.h"
#include "config/fetch.h"
#include "options/option_set.h"

namespace fernhollow::config {

struct UpdateContext {
  options::OptionSet* set = nullptr;
  const options::Option* config = nullptr;
  const options::Option* allowMissingConfig = nullptr;
  const options::Option* allowUnknownFlags = nullptr;
  Report report;
  Fetch fetch;
};

// No source at all (or no `config` option) succeeds with nothing changed. Safe to call
// from several threads: one update runs at a time.
ApplyResult update(const UpdateContext& context);

// An update of the process's option set, with the configuration logger and the HTTP
// client. Needs the configuration options registered.
ApplyResult updateProcessOptions();

}  // namespace fernhollow::config
