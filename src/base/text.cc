#include "base/text.h"

#include "base/ascii.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace fernhollow::base {
namespace {

bool isContinuationByte(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point that ends s, or an invalid unit of size 1 when the last byte is not
// the end of a valid sequence. Valid sequences start at a non-continuation byte, and a
// forward decode always lands on such a byte, so reading back to it agrees with
// decoding from the front.
DecodedRune decodeLastRune(std::string_view s) {
  const auto last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return {last, 1, true};
  const std::size_t lowest = s.size() >= 4 ? s.size() - 4 : 0;
  std::size_t start = s.size() - 1;
  while (start > lowest && isContinuationByte(static_cast<unsigned char>(s[start]))) --start;
  const DecodedRune d = decodeRune(s.substr(start));
  if (d.valid && start + d.size == s.size()) return d;
  return {kReplacementChar, 1, false};
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune d = decodeRune(s);
    if (!d.valid || !isWhiteSpace(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    const DecodedRune d = decodeLastRune(s);
    if (!d.valid || !isWhiteSpace(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

std::string toLowerSimple(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(asciiLower(static_cast<char>(b)));
      ++i;
      continue;
    }
    const DecodedRune d = decodeRune(s.substr(i));
    if (d.valid) {
      appendRune(out, toLowerSimple(d.rune));
    } else {
      out.push_back(static_cast<char>(b));
    }
    i += d.size;
  }
  return out;
}

std::string durationText(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + (ms == 1 ? " millisecond" : " milliseconds");
}

}  // namespace fernhollow::base
