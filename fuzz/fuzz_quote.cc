// Quoting: any bytes quote to valid UTF-8 between double quotes, with no raw control
// character inside, and unquoting that text gives back exactly the bytes quoted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/quote.h"

namespace {

// Aborts instead of using assert, so the checks also hold in builds that define NDEBUG, and the
// fuzzer sees a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

// Checked here rather than with the product's own decoder, whose faults it would share.
bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t length;
    char32_t rune;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      // C0 and C1 are left out because they could only begin overlong forms; 80 to BF are
      // continuation bytes and cannot begin a character.
      length = 2;
      rune = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      length = 3;
      rune = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      length = 4;
      rune = c & 0x07;
    } else {
      return false;
    }
    // Refuses a sequence cut off by the end, before the loop below reads past it.
    if (i + length > s.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      rune = (rune << 6) | (next & 0x3f);
    }
    // The smallest value that needs this length. E0 80 80 decodes to 0, below 0x800, so it is
    // overlong; ED A0 80 decodes to D800, a surrogate, and is refused as well.
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (rune < smallest || rune > 0x10ffff || (rune >= 0xd800 && rune <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

// Expects a value up to 10FFFF that is no surrogate; unquote checks both first. E9 becomes C3 A9:
// E9 >> 6 is 3, and the low six bits are 29.
void appendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3f)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3f)));
  }
}

// Eight digits are the most a 32-bit value holds, and unquote asks for no more. "1b" gives 1 * 16
// + 11 = 27.
std::optional<unsigned> hexValue(std::string_view digits) {
  unsigned value = 0;
  for (const char c : digits) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;  // upper-case digits are not what the quoting writes
    }
  }
  return value;
}

// The inverse of the quoting; nullopt for anything the quoting could not have written.
std::optional<std::string> unquote(std::string_view q) {
  // The size test matters for a lone quote, which is both front and back.
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  while (!q.empty()) {
    const char c = q.front();
    q.remove_prefix(1);
    if (c == '"') return std::nullopt;
    // The cast is needed where char is signed: bytes from 80 up would be negative there and be
    // refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (q.empty()) return std::nullopt;
    const char e = q.front();
    q.remove_prefix(1);
    std::size_t digits = 0;
    // The single-character escapes continue the outer loop; only x, u and U break out of the
    // switch, to the digits read below.
    switch (e) {
      case '"':
      case '\\':
        out.push_back(e);
        continue;
      case 'a':
        out.push_back('\a');
        continue;
      case 'b':
        out.push_back('\b');
        continue;
      case 't':
        out.push_back('\t');
        continue;
      case 'n':
        out.push_back('\n');
        continue;
      case 'v':
        out.push_back('\v');
        continue;
      case 'f':
        out.push_back('\f');
        continue;
      case 'r':
        out.push_back('\r');
        continue;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        return std::nullopt;
    }
    // Must come before remove_prefix, which may not take more than is left.
    if (q.size() < digits) return std::nullopt;
    const auto value = hexValue(q.substr(0, digits));
    q.remove_prefix(digits);
    if (!value) return std::nullopt;
    if (e == 'x') {
      out.push_back(static_cast<char>(*value));  // a raw byte: invalid UTF-8 or a control
    } else {
      // Such values have no UTF-8 form, so appendUtf8 must not get them. 200B passes and is
      // appended as E2 80 8B.
      if (*value > 0x10ffff || (*value >= 0xd800 && *value <= 0xdfff)) return std::nullopt;
      appendUtf8(out, static_cast<char32_t>(*value));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string quoted = fernhollow::base::quoted(input);
  // Comes first because unquote copies bytes from 80 up without looking at them.
  check(isValidUtf8(quoted));
  const auto back = unquote(quoted);
  check(back.has_value() && *back == input);

  // Appending adds the same text after whatever is there already.
  std::string appended = "prefix";
  fernhollow::base::appendQuoted(appended, input);
  check(appended == "prefix" + quoted);
  return 0;
}
