// The seven log levels; a message passes when its number is at most the log's level.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fernhollow::logging {

enum class Level : std::uint32_t {
  Panic = 0,
  Fatal = 1,
  Error = 2,
  Warn = 3,
  Info = 4,
  Debug = 5,
  Trace = 6,
};

// Lower-cases with Unicode's simple mapping, then accepts panic, fatal, error, warn,
// warning, info, debug and trace. No trimming, no numbers.
std::optional<Level> parseLevel(std::string_view name);

// "panic" ... "warning" ... "trace"; "unknown" outside the scale.
std::string_view plainName(Level level);

}  // namespace fernhollow::logging
