// Double-quoted text with backslash escapes: used for %q in command-line messages and
// for quoted values in plain log lines; and the same escapes for control characters
// alone, for text bound for a terminal.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "base/piece_reader.h"

namespace fernhollow::base {

// Which characters are written in an escape form; the forms are those of appendQuoted.
enum class Escapes {
  // '"', '\' and every character that is not printable, and each byte outside valid
  // UTF-8: the inside of a quoted text.
  NonPrintable,
  // Only what a terminal would act on instead of showing: the control characters C0,
  // DEL and C1, and the bytes 0x80 to 0x9F where they are not part of valid UTF-8 (a
  // terminal that reads 8-bit text takes them for C1). Everything else, quotes,
  // backslashes and other bytes outside UTF-8 included, is written as it is.
  Controls,
};

// Appends the characters from `text` on, each as itself or in its escape form, until
// text's end or until out holds at least `until` bytes; a character or an escape is never
// split. Returns how many characters were appended: one for each character written as
// itself (a byte outside valid UTF-8 counts as one) and one for each byte of an escape.
std::size_t appendEscaped(std::string& out, PieceReader& text, Escapes escapes,
                          std::size_t until = std::numeric_limits<std::size_t>::max());

// Appends s in double quotes: '"' and '\' escaped, printable characters as themselves,
// \a \b \t \n \v \f \r, other characters below 32 as \xHH, other non-printables as
// \uHHHH or \UHHHHHHHH, and each byte outside valid UTF-8 as \xHH (lower-case hex).
void appendQuoted(std::string& out, std::string_view s);

std::string quoted(std::string_view s);

}  // namespace fernhollow::base
