/*
 * Checks the two halves of the duration text syntax against each other and against fixed tables.
 * One table runs texts through parseDuration, another runs counts through formatDuration, and the
 * last test feeds formatted values back into the parser. The tables pin exact results, while the
 * round trip only requires that both functions agree, so a change to the canonical text shows up
 * in the second table alone.
 */
#include "options/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fernhollow::options {
namespace {

// The range is uneven: kMin has magnitude 2^63, one more than kMax. That is why
// 9223372036854775808ns is accepted only with a minus sign.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kUs = 1000;
constexpr std::int64_t kMs = 1000 * kUs;
constexpr std::int64_t kS = 1000 * kMs;
constexpr std::int64_t kM = 60 * kS;
constexpr std::int64_t kH = 60 * kM;

// The optional keeps a rejected text apart from one that parses to 0, such as "-0" or "0.1ns".
struct ParseCase {
  std::string text;
  std::optional<std::int64_t> expected;  // nullopt: rejected
};

// Sums and range checks are done on the unsigned magnitude, and the sign is applied to the total
// at the end. So "-9223372036854775807ns1ns" reaches 2^63 and gives kMin, while the same text
// without the minus passes every group and fails only the final check. In "2562047.788015215h" the
// whole hours give 9223369200000000000 and the fraction 2836854774000, which add up to the
// expected count.
TEST(ParseDuration, AcceptsAndRejects) {
  const ParseCase cases[] = {
      // Zero, alone or with a sign or unit.
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"0.0h", 0},
      // Every unit.
      {"1ns", 1},
      {"1us", kUs},
      {"1\u00b5s", kUs},
      {"1\u03bcs", kUs},
      {"1ms", kMs},
      {"1s", kS},
      {"1m", kM},
      {"1h", kH},
      // Groups add up; signs.
      {"90s", 90 * kS},
      {"1h30m", 90 * kM},
      {"1.5h", 90 * kM},
      {"2h45m30.5s", 2 * kH + 45 * kM + 30 * kS + 500 * kMs},
      {"300ms", 300 * kMs},
      {"-5m", -5 * kM},
      {"+5m", 5 * kM},
      {"1h1h", 2 * kH},
      {"1s1ns", kS + 1},
      {"1.5\u00b5s", 1500},
      // Numbers with a point on one side only.
      {"1.s", kS},
      {".5s", 500 * kMs},
      {"-.5s", -500 * kMs},
      {"000000000000000000000000000001s", kS},
      // Fractions below a nanosecond are cut off, not rounded.
      {"1.0000000001s", kS},
      {"0.1ns", 0},
      {"1.9ns", 1},
      {"-1.9ns", -1},
      {"0.3333333333333333333333333h", 1199999999999},
      {"0." + std::string(200, '9') + "s", 999999999},
      {"1." + std::string(1000, '0') + "1s", kS},
      {"0.000000001s", 1},
      {"0.0000000009999s", 0},
      // The ends of the range.
      {"9223372036854775807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"2562047h47m16.854775807s", kMax},
      {"-2562047h47m16.854775808s", kMin},
      {"-9223372036854775807ns1ns", kMin},
      {"2562047.788015215h", 9223372036854774000},
      // Outside the syntax.
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"5", std::nullopt},
      {"00", std::nullopt},
      {"1h30", std::nullopt},
      {"5d", std::nullopt},
      {"5H", std::nullopt},
      {"5M", std::nullopt},
      {"5S", std::nullopt},
      {"5 s", std::nullopt},
      {" 5s", std::nullopt},
      {"5s ", std::nullopt},
      {"5sec", std::nullopt},
      {"5\u00b5", std::nullopt},
      {"s", std::nullopt},
      {".", std::nullopt},
      {".s", std::nullopt},
      {"-.s", std::nullopt},
      {"1..5s", std::nullopt},
      {"1.2.3s", std::nullopt},
      {"1e3s", std::nullopt},
      {"0x10s", std::nullopt},
      {"+-5s", std::nullopt},
      {"--5s", std::nullopt},
      {"1s-1s", std::nullopt},
      // Beyond int64 nanoseconds, in the total or on the way there.
      {"9223372036854775808ns", std::nullopt},
      {"-9223372036854775809ns", std::nullopt},
      {"2562047h47m16.854775808s", std::nullopt},
      {"2562048h", std::nullopt},
      {"-2562048h", std::nullopt},
      {"9223372036854775807ns1ns", std::nullopt},
      {"-9223372036854775808ns1ns", std::nullopt},
      {"18446744073709551616ns", std::nullopt},
      {"18446744073709551617ns", std::nullopt},
      {"99999999999999999999999999s", std::nullopt},
      {"9223372036854775807ns9223372036854775807ns", std::nullopt},
      {"9223372036.854775808s", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    // Some texts run to hundreds of digits, so only the first 60 characters go into the failure
    // message.
    SCOPED_TRACE("text: \"" + c.text.substr(0, 60) + "\"");
    EXPECT_EQ(parseDuration(c.text), c.expected);
  }
}

struct FormatCase {
  std::int64_t nanoseconds;
  std::string expected;
};

// For 2250 the microsecond branch splits off 2 and leaves 250, which loses its trailing zero and
// prints as 2.25. For kMs + 1 the remainder 1 is padded to six places, giving 1.000001. Once hours
// are printed, minutes and seconds follow even when they are zero.
TEST(FormatDuration, CanonicalText) {
  const FormatCase cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {250, "250ns"},
      {999, "999ns"},
      {kUs, "1\u00b5s"},
      {2250, "2.25\u00b5s"},
      {1001, "1.001\u00b5s"},
      {999999, "999.999\u00b5s"},
      {kMs, "1ms"},
      {1500 * kUs, "1.5ms"},
      {kMs + 1, "1.000001ms"},
      {kS - 1, "999.999999ms"},
      {kS, "1s"},
      {1500 * kMs, "1.5s"},
      {kS + 1, "1.000000001s"},
      {59 * kS, "59s"},
      {kM, "1m0s"},
      {90 * kS, "1m30s"},
      {kH, "1h0m0s"},
      {kH + kS, "1h0m1s"},
      {90 * kM, "1h30m0s"},
      {100 * kH + 250 * kMs, "100h0m0.25s"},
      {-1, "-1ns"},
      {-2250, "-2.25\u00b5s"},
      {-5 * kM, "-5m0s"},
      {kMin, "-2562047h47m16.854775808s"},
      {kMax, "2562047h47m16.854775807s"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE("nanoseconds: " + std::to_string(c.nanoseconds));
    EXPECT_EQ(formatDuration(c.nanoseconds), c.expected);
  }
}

TEST(Duration, ParseOfFormatGivesTheValueBack) {
  // Neighbours of the points where formatDuration changes unit, and both ends of the range.
  std::vector<std::int64_t> values = {0,      1,        -1,     999,      1000, 999999, 1000000,
                                      kS - 1, kS,       kS + 1, kM - 1,   kM,   kH - 1, kH,
                                      kMin,   kMin + 1, kMax,   kMax - 1, -kS,  -kH};
  // The fixed seed yields the same sequence on every run, so a failure can be reproduced.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    // Shifting by a random amount spreads the values over every magnitude and unit.
    const std::uint64_t bits = random();
    // A shift of at least one clears the top bit, so the negated copy pushed below is what covers
    // small negative values.
    const auto value = static_cast<std::int64_t>(bits >> (random() % 64));
    values.push_back(value);
    values.push_back(-value);
    values.push_back(static_cast<std::int64_t>(bits));
  }
  for (const std::int64_t value : values) {
    const std::string text = formatDuration(value);
    // ASSERT stops at the first mismatch, so a broken rule does not print a failure for each of
    // some 60000 values.
    ASSERT_EQ(parseDuration(text), value) << "text: " << text;
  }
}

}  // namespace
}  // namespace fernhollow::options
