// All options in configuration-file syntax, for -dumpflags.
#pragma once

#include <string>
#include <string_view>

#include "config/registration.h"
#include "options/option_set.h"

namespace fernhollow::config {

// A value as it is written in the dump: unchanged, or quoted with \\, \n and \" when
// it holds a line feed, "#" or ";" or has white space at either end.
std::string dumpValue(std::string_view text);

// One line per option of set in name order, own.config and own.dumpflags left out:
// "name = value  # help", each line feed of the help continued as "\n    # ". Values are
// written exactly, a URL's user information included.
std::string dumpText(const options::OptionSet& set, const Options& own);

// The same text written to fd in pieces, as it is made: the dump is never held whole.
// Returns 0, or the errno of the first write that failed, after which nothing more is
// written.
int writeDump(int fd, const options::OptionSet& set, const Options& own);

}  // namespace fernhollow::config
