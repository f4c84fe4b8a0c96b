/*
 * Translates between level names and Level values: parseLevel looks a lower-cased name up in a
 * table, and plainName goes the other way with a switch.
 */
#include "logging/level.h"

#include <string>

#include "base/text.h"

namespace fernhollow::logging {
namespace {

struct LevelName {
  std::string_view name;
  Level level;
};

// Warn has two accepted spellings. plainName gives "warning", which is in the table, so each name
// it gives for a real level parses back to that level.
constexpr LevelName kAcceptedNames[] = {
    {"panic", Level::Panic}, {"fatal", Level::Fatal},  {"error", Level::Error},
    {"warn", Level::Warn},   {"warning", Level::Warn}, {"info", Level::Info},
    {"debug", Level::Debug}, {"trace", Level::Trace},
};

}  // namespace

std::optional<Level> parseLevel(std::string_view name) {
  // Full Unicode lower-casing, not just ASCII: "İNFO" (capital I with dot above) must
  // still read as info.
  const std::string lower = base::toLowerSimple(name);
  for (const LevelName& entry : kAcceptedNames) {
    // The whole name must match: " info" and "inf" find no entry.
    if (lower == entry.name) return entry.level;
  }
  return std::nullopt;
}

std::string_view plainName(Level level) {
  // A value outside the enumerators, such as 7, matches no case and reaches the return below.
  switch (level) {
    case Level::Panic:
      return "panic";
    case Level::Fatal:
      return "fatal";
    case Level::Error:
      return "error";
    case Level::Warn:
      return "warning";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
    case Level::Trace:
      return "trace";
  }
  return "unknown";
}

}  // namespace fernhollow::logging
