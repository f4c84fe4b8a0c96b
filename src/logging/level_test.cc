/*
 * Pins down both directions of the level names: which spellings parseLevel accepts and refuses,
 * and what plainName gives for each level and for numbers outside the scale.
 */
#include "logging/level.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace fernhollow::logging {
namespace {

struct ParseCase {
  std::string_view name;
  std::optional<Level> expected;
};

TEST(ParseLevel, AcceptsExactNamesInAnyCase) {
  const ParseCase cases[] = {
      {"panic", Level::Panic},
      {"fatal", Level::Fatal},
      {"error", Level::Error},
      {"warn", Level::Warn},
      {"warning", Level::Warn},
      {"info", Level::Info},
      {"debug", Level::Debug},
      {"trace", Level::Trace},
      {"WARNING", Level::Warn},
      {"Info", Level::Info},
      {"dEbUg", Level::Debug},
      // Capital I with dot above lower-cases to a plain i.
      {"\u0130NFO", Level::Info},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parseLevel(c.name), c.expected) << c.name;
  }
}

TEST(ParseLevel, RejectsEverythingElse) {
  // Near misses: surrounding or inner blanks, a level's number instead of its name, shortened and
  // lengthened names, and a stray byte that is not valid UTF-8. None may be trimmed or repaired
  // into a match.
  const std::string_view rejected[] = {
      "",
      " info",
      "info ",
      "info\n",
      "4",
      "0",
      "inf",
      "information",
      "warnings",
      "err",
      "in fo",
      // Dotless i stays dotless when lower-cased, so this is not "info".
      "\u0131nfo",
      "info\xff",
  };
  for (const std::string_view name : rejected) {
    EXPECT_EQ(parseLevel(name), std::nullopt) << name;
  }
}

TEST(PlainName, NamesEveryLevel) {
  // Warn is the one level whose expected name, "warning", differs from its enumerator's spelling.
  const std::pair<Level, std::string_view> cases[] = {
      {Level::Panic, "panic"},  {Level::Fatal, "fatal"}, {Level::Error, "error"},
      {Level::Warn, "warning"}, {Level::Info, "info"},   {Level::Debug, "debug"},
      {Level::Trace, "trace"},
  };
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(plainName(level), name) << static_cast<int>(level);
  }
}

TEST(PlainName, OutsideTheScaleIsUnknown) {
  // 7 is the first number past Trace, and the second value is the largest the type holds. The
  // enum's fixed 32-bit underlying type makes both casts well defined.
  EXPECT_EQ(plainName(static_cast<Level>(7)), "unknown");
  EXPECT_EQ(plainName(static_cast<Level>(0xFFFFFFFFu)), "unknown");
}

}  // namespace
}  // namespace fernhollow::logging
