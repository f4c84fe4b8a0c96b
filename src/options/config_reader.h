// Reading a configuration source into entries: lines and their kinds, values,
// multi-line values and imports. Nothing is applied here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options/option_set.h"

namespace fernhollow::options {

struct ConfigEntry {
  std::string name;
  std::string value;
  std::string source;  // the source, as resolved, that holds the line
  int line = 0;        // for a multi-line value: the line of its first part
};

using ConfigReport = std::function<void(std::string_view message)>;
using ConfigFetch = std::function<std::optional<std::string>(const std::string& url)>;

struct ReaderHooks {
  // Read at the moment a source cannot be opened or fetched.
  const Option* allowMissingConfig = nullptr;
  ConfigReport report;  // every message, as it arises
  ConfigFetch fetch;    // a URL's body, or nullopt after writing its own message
};

struct ReadResult {
  bool ok = false;
  std::vector<ConfigEntry> entries;  // those of the imports in place of their lines
};

// Reads source and, recursively, everything it imports. The first error ends the
// whole read; a source that cannot be opened adds nothing while allowMissingConfig is
// true.
ReadResult readConfigSource(const std::string& source, const ReaderHooks& hooks);

}  // namespace fernhollow::options
