// The command-line syntax: -name, --name, -name=value, -name value for text and
// duration options, "--" ends the options; the first non-option ends parsing.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "options/option_set.h"

namespace fernhollow::options {

struct ParseResult {
  enum class Status { Ok, Help, Error };
  Status status = Status::Ok;
  std::string message;                // for Error: the message line, without line feed
  std::vector<std::string> leftOver;  // arguments after the options; nothing reads them
};

// Parses the arguments after the program's name. Options are set by name, so each one
// given enters the record of explicitly set options.
ParseResult parseCommandLine(OptionSet& set, std::span<const std::string> args);

}  // namespace fernhollow::options
