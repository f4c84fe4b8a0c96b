#include "base/quote.h"

#include <cstdint>

#include "base/unicode.h"
#include "base/utf8.h"

namespace fernhollow::base {
namespace {

// Printable ASCII that stands for itself; runs of it are copied in one append.
bool isPlainAscii(unsigned char b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\\'; }

void appendHex(std::string& out, char prefix, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.push_back('\\');
  out.push_back(prefix);
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out.push_back(kDigits[(value >> shift) & 0xF]);
}

void appendAsciiEscape(std::string& out, unsigned char b) {
  static constexpr char kControlLetters[] = "abtnvfr";  // 7 to 13
  switch (b) {
    case '"':
    case '\\':
      out.push_back('\\');
      out.push_back(static_cast<char>(b));
      return;
    default:
      break;
  }
  if (b >= 7 && b <= 13) {
    out.push_back('\\');
    out.push_back(kControlLetters[b - 7]);
  } else if (b < 0x20) {
    appendHex(out, 'x', b, 2);
  } else {
    appendHex(out, 'u', b, 4);  // DEL, the only other ASCII character that gets here
  }
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t plainEnd = i;
    while (plainEnd < s.size() && isPlainAscii(static_cast<unsigned char>(s[plainEnd]))) ++plainEnd;
    out.append(s.data() + i, plainEnd - i);
    i = plainEnd;
    if (i == s.size()) break;

    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      appendAsciiEscape(out, b);
      ++i;
      continue;
    }
    const DecodedRune d = decodeRune(s.substr(i));
    if (!d.valid) {
      appendHex(out, 'x', b, 2);
    } else if (isPrintable(d.rune)) {
      out.append(s.data() + i, d.size);
    } else if (d.rune < 0x10000) {
      appendHex(out, 'u', d.rune, 4);
    } else {
      appendHex(out, 'U', d.rune, 8);
    }
    i += d.size;
  }
  out.push_back('"');
}

std::string quoted(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

}  // namespace fernhollow::base
