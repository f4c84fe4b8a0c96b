// The text of a formatted log message, as the pieces it is made of.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace fernhollow::logging {

// A message in order of its pieces: views into the format's text and into the arguments'
// texts, never copies of them, so that a long argument is not held a second time; an
// integer's decimal text stands in `digits`. Valid while the format and the arguments
// live. Reused from message to message, it stops allocating once it has grown.
struct MessagePieces {
  std::vector<std::string_view> pieces;
  std::string digits;
};

// Makes out the pieces of format with its verbs replaced by args in order: %s, %d and %v
// each write the next argument in its default form (a text as is, an integer in decimal),
// and %% writes one %. Anything that cannot be substituted stays as written: a verb left
// without an argument, any other character after %, and a % at the very end. Extra
// arguments are ignored.
void formatPieces(MessagePieces& out, std::string_view format, std::span<const Arg> args);

}  // namespace fernhollow::logging
