#include "options/duration.h"

#include <array>
#include <cstdint>
#include <limits>

namespace fernhollow::options {
namespace {

constexpr std::uint64_t kNanosecond = 1;
constexpr std::uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kHour = 60 * kMinute;

// The magnitude of INT64_MIN: the largest total a negative duration may reach.
constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;

struct Unit {
  std::string_view name;
  std::uint64_t nanoseconds;
};

constexpr std::array<Unit, 8> kUnits{{
    {"ns", kNanosecond},
    {"us", kMicrosecond},
    {"\u00b5s", kMicrosecond},  // micro sign
    {"\u03bcs", kMicrosecond},  // Greek small letter mu
    {"ms", kMillisecond},
    {"s", kSecond},
    {"m", kMinute},
    {"h", kHour},
}};

std::optional<std::uint64_t> unitNanoseconds(std::string_view name) {
  for (const Unit& unit : kUnits) {
    if (unit.name == name) return unit.nanoseconds;
  }
  return std::nullopt;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One group's amount: whole * unit + floor(0.fraction * unit), or nullopt beyond
// kMaxMagnitude. The fraction is multiplied digit by digit from its last digit, as in
// long multiplication, so that any number of digits stays exact and nothing overflows:
// the carry never exceeds the unit.
std::optional<std::uint64_t> groupAmount(std::uint64_t whole, std::string_view fraction,
                                         std::uint64_t unit) {
  if (whole > kMaxMagnitude / unit) return std::nullopt;
  std::uint64_t amount = whole * unit;
  std::uint64_t carry = 0;
  for (auto it = fraction.rbegin(); it != fraction.rend(); ++it) {
    carry = (static_cast<std::uint64_t>(*it - '0') * unit + carry) / 10;
  }
  if (carry > kMaxMagnitude - amount) return std::nullopt;
  return amount + carry;
}

// Appends the decimal digits of v.
void appendUnsigned(std::string& out, std::uint64_t v) {
  char buffer[20];
  int n = 0;
  do {
    buffer[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out.push_back(buffer[--n]);
}

// Appends v / scale, then the remainder as a fraction of `digits` digits (scale is
// 10^digits) without trailing zeros, and without a point when it is zero.
void appendScaled(std::string& out, std::uint64_t v, std::uint64_t scale, int digits) {
  appendUnsigned(out, v / scale);
  std::uint64_t fraction = v % scale;
  if (fraction == 0) return;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  out.push_back('.');
  std::string tail;
  appendUnsigned(tail, fraction);
  out.append(static_cast<std::size_t>(digits) - tail.size(), '0');
  out.append(tail);
}

}  // namespace

std::optional<std::int64_t> parseDuration(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return 0;
  if (text.empty()) return std::nullopt;

  std::uint64_t total = 0;
  while (!text.empty()) {
    std::size_t i = 0;
    std::uint64_t whole = 0;
    bool overflow = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
      if (whole > (kMaxMagnitude - digit) / 10) overflow = true;
      if (!overflow) whole = whole * 10 + digit;
    }
    const std::size_t wholeDigits = i;
    std::string_view fraction;
    if (i < text.size() && text[i] == '.') {
      const std::size_t start = ++i;
      while (i < text.size() && isDigit(text[i])) ++i;
      fraction = text.substr(start, i - start);
    }
    if (wholeDigits == 0 && fraction.empty()) return std::nullopt;
    if (overflow) return std::nullopt;

    const std::size_t unitStart = i;
    while (i < text.size() && text[i] != '.' && !isDigit(text[i])) ++i;
    const auto unit = unitNanoseconds(text.substr(unitStart, i - unitStart));
    if (!unit) return std::nullopt;

    const auto amount = groupAmount(whole, fraction, *unit);
    if (!amount || *amount > kMaxMagnitude - total) return std::nullopt;
    total += *amount;
    text.remove_prefix(i);
  }

  if (negative) {
    // Two's complement negation of the magnitude; 2^63 wraps to INT64_MIN.
    return static_cast<std::int64_t>(~total + 1);
  }
  if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(total);
}

std::string formatDuration(std::int64_t nanoseconds) {
  if (nanoseconds == 0) return "0s";
  std::string out;
  std::uint64_t magnitude = static_cast<std::uint64_t>(nanoseconds);
  if (nanoseconds < 0) {
    out.push_back('-');
    magnitude = ~magnitude + 1;
  }

  if (magnitude < kMicrosecond) {
    appendUnsigned(out, magnitude);
    out.append("ns");
  } else if (magnitude < kMillisecond) {
    appendScaled(out, magnitude, kMicrosecond, 3);
    out.append("\u00b5s");
  } else if (magnitude < kSecond) {
    appendScaled(out, magnitude, kMillisecond, 6);
    out.append("ms");
  } else {
    const std::uint64_t hours = magnitude / kHour;
    const std::uint64_t minutes = magnitude % kHour / kMinute;
    if (hours > 0) {
      appendUnsigned(out, hours);
      out.push_back('h');
    }
    if (hours > 0 || minutes > 0) {
      appendUnsigned(out, minutes);
      out.push_back('m');
    }
    appendScaled(out, magnitude % kMinute, kSecond, 9);
    out.push_back('s');
  }
  return out;
}

}  // namespace fernhollow::options
