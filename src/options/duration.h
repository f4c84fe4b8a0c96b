// Durations as signed 64-bit nanosecond counts, with their text syntax ("1h30m", "1.5s",
// "-250ms", "0") and their canonical text ("1h30m0s", "1.5s", "-250ms", "0s").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fernhollow::options {

// nullopt for anything outside the syntax, including totals beyond int64 nanoseconds.
std::optional<std::int64_t> parseDuration(std::string_view text);

std::string formatDuration(std::int64_t nanoseconds);

}  // namespace fernhollow::options
