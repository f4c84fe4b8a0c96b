#include "base/quote.h"

#include <algorithm>
#include <cstdint>

#include "base/unicode.h"
#include "base/utf8.h"

namespace fernhollow::base {
namespace {

// Printable ASCII that stands for itself; runs of it are copied in one append.
bool isPlainAscii(unsigned char b, Escapes escapes) {
  if (b < 0x20 || b >= 0x7F) return false;
  return escapes == Escapes::Controls || (b != '"' && b != '\\');
}

// The bytes of the escape appended, which are as many characters.
std::size_t appendHex(std::string& out, char prefix, std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.push_back('\\');
  out.push_back(prefix);
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out.push_back(kDigits[(value >> shift) & 0xF]);
  return 2 + static_cast<std::size_t>(digits);
}

// b is ASCII and not plain.
std::size_t appendAsciiEscape(std::string& out, unsigned char b) {
  static constexpr char kControlLetters[] = "abtnvfr";  // 7 to 13
  if (b == '"' || b == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(b));
    return 2;
  }
  if (b >= 7 && b <= 13) {
    out.push_back('\\');
    out.push_back(kControlLetters[b - 7]);
    return 2;
  }
  if (b < 0x20) return appendHex(out, 'x', b, 2);
  return appendHex(out, 'u', b, 4);  // DEL, the only other ASCII character that gets here
}

bool isC1(std::uint32_t value) { return value >= 0x80 && value <= 0x9F; }

// The character that begins a non-ASCII byte, written as itself or escaped.
std::size_t appendNonAscii(std::string& out, std::string_view bytes, const DecodedRune& d,
                           Escapes escapes) {
  const auto b = static_cast<unsigned char>(bytes[0]);
  const bool asItself = escapes == Escapes::Controls ? (d.valid ? !isC1(d.rune) : !isC1(b))
                                                     : d.valid && isPrintable(d.rune);
  if (asItself) {
    out.append(bytes.data(), d.size);
    return 1;
  }
  if (!d.valid) return appendHex(out, 'x', b, 2);
  if (d.rune < 0x10000) return appendHex(out, 'u', d.rune, 4);
  return appendHex(out, 'U', d.rune, 8);
}

}  // namespace

std::size_t appendEscaped(std::string& out, PieceReader& text, Escapes escapes, std::size_t until) {
  std::size_t characters = 0;
  while (!text.atEnd() && out.size() < until) {
    // Gone through where it stands, the reader moved on once for all of it.
    const std::string_view run = text.run();
    const bool more = text.left() > run.size();
    std::size_t i = 0;
    bool split = false;  // a character begins near the run's end and goes on after it
    while (i < run.size() && out.size() < until) {
      const std::size_t plainEnd = i + std::min(run.size() - i, until - out.size());
      std::size_t plain = i;
      while (plain < plainEnd && isPlainAscii(static_cast<unsigned char>(run[plain]), escapes)) {
        ++plain;
      }
      if (plain > i) {
        out.append(run.data() + i, plain - i);
        characters += plain - i;
        i = plain;
        continue;
      }
      const auto b = static_cast<unsigned char>(run[i]);
      if (b < 0x80) {
        characters += appendAsciiEscape(out, b);
        ++i;
        continue;
      }
      const std::string_view rest = run.substr(i);
      const DecodedRune d = decodeRune(rest);
      // Invalid only for want of the bytes after the run: decoded again across pieces.
      if (!d.valid && rest.size() < 4 && more) {
        split = true;
        break;
      }
      characters += appendNonAscii(out, rest, d, escapes);
      i += d.size;
    }
    text.skip(i);
    if (split) {
      char gathered[4];
      const std::string_view bytes = text.peek(gathered);
      const DecodedRune d = decodeRune(bytes);
      characters += appendNonAscii(out, bytes, d, escapes);
      text.skip(d.size);
    }
  }
  return characters;
}

void appendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  PieceReader text({&s, 1});
  appendEscaped(out, text, Escapes::NonPrintable);
  out.push_back('"');
}

std::string quoted(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

}  // namespace fernhollow::base
