// UTF-8 decoding and encoding with the conventions the log and the quoting share:
// a byte that does not start a valid sequence decodes as one invalid unit of size 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fernhollow::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;     // kReplacementChar when !valid
  std::size_t size;  // bytes consumed: 1 to 4, 1 when !valid, 0 only for empty input
  bool valid;
};

// Decodes the first code point of s. Overlong forms, surrogates and values above
// U+10FFFF are invalid.
DecodedRune decodeRune(std::string_view s);

// Appends r as UTF-8 (r must be a valid scalar value).
void appendRune(std::string& out, char32_t r);

// Number of code points in s, each invalid byte counting as one.
std::size_t countRunes(std::string_view s);

bool isValidUtf8(std::string_view s);

}  // namespace fernhollow::base
