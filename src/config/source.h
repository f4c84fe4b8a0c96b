// Where configuration text comes from: the source named by `config`, and the source
// that an import line names relative to the source holding it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fernhollow::config {

struct SourceResult {
  std::optional<std::string> source;  // empty text: no source at all
  std::string message;                // when !source: the configuration message to write
};

// The reference taken relative to base. A URL base resolves it as a URI reference; a
// file base keeps an empty, "/"-rooted or URL reference as it is and otherwise joins it
// to the folder part of base and cleans the result.
SourceResult combineReference(std::string_view base, std::string_view reference);

// The source named by the value of `config`: "./x" from the working directory as it
// is, anything else relative to the program's name as given on the command line (never
// looked up on the search path nor resolved through links).
SourceResult findSource(std::string_view configValue, std::string_view programName);

}  // namespace fernhollow::config
