// The text of a formatted log message.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "logging/log.h"

namespace fernhollow::logging {

// Appends format with its verbs replaced by args in order: %s, %d and %v each write
// the next argument in its default form (a text as is, an integer in decimal), and
// %% writes one %. Anything that cannot be substituted stays as written: a verb left
// without an argument, any other character after %, and a % at the very end. Extra
// arguments are ignored.
void appendFormatted(std::string& out, std::string_view format, std::span<const Arg> args);

}  // namespace fernhollow::logging
