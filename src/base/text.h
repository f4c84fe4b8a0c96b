// Small text helpers shared by the modules.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace fernhollow::base {

// s without leading and trailing white space (ASCII and Unicode White_Space).
std::string_view trimSpace(std::string_view s);

// s lower-cased code point by code point with Unicode's simple mapping; bytes outside
// valid UTF-8 are kept as they are.
std::string toLowerSimple(std::string_view s);

// A limit as messages name it: "60 seconds", "1 second", "300 milliseconds".
std::string durationText(std::chrono::milliseconds duration);

}  // namespace fernhollow::base
