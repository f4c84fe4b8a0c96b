// Double-quoted text with backslash escapes: used for %q in command-line messages and
// for quoted values in plain log lines.
#pragma once

#include <string>
#include <string_view>

namespace fernhollow::base {

// Appends s in double quotes: '"' and '\' escaped, printable characters as themselves,
// \a \b \t \n \v \f \r, other characters below 32 as \xHH, other non-printables as
// \uHHHH or \UHHHHHHHH, and each byte outside valid UTF-8 as \xHH (lower-case hex).
void appendQuoted(std::string& out, std::string_view s);

std::string quoted(std::string_view s);

}  // namespace fernhollow::base
