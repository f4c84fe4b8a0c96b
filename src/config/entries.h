// Reading a configuration source into entries: lines and their kinds, values,
// multi-line values and imports. Nothing is applied here.
#pragma once

#include <string>
#include <vector>

#include "config/fetch.h"
#include "options/option_set.h"

namespace fernhollow::config {

struct Entry {
  std::string name;
  std::string value;
  std::string source;  // the source, as resolved, that holds the line
  int line = 0;        // for a multi-line value: the line of its first part
};

struct ReadHooks {
  // Read at the moment a source cannot be opened or fetched; false without an option.
  options::BoolOption allowMissingConfig;
  Report report;  // every message
  Fetch fetch;    // a URL's body, or none after writing its own message
};

struct ReadResult {
  bool ok = false;
  std::vector<Entry> entries;  // those of the imports in place of their lines
};

// Reads source and, recursively, everything it imports. The first error ends the
// whole read; a source that cannot be opened adds nothing while allowMissingConfig is
// true. A fetched body whose transfer fails part-way counts as a URL that could not be
// fetched: whatever its lines had added is taken back. Messages are written as they
// arise, also while a fetched body still arrives.
ReadResult readEntries(const std::string& source, const ReadHooks& hooks);

}  // namespace fernhollow::config
