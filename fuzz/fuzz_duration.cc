// Durations: whatever text is accepted formats to a canonical text that reads back as
// the same count, and every count formats to a text that reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "options/duration.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fernhollow::options::formatDuration;
  using fernhollow::options::parseDuration;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto parsed = parseDuration(text)) {
    const std::string canonical = formatDuration(*parsed);
    const auto again = parseDuration(canonical);
    check(again.has_value() && *again == *parsed);
    check(formatDuration(*again) == canonical);
  }

  // The same bytes read as a count: formatting takes any count, the extremes included.
  if (size >= sizeof(std::int64_t)) {
    std::int64_t count;
    std::memcpy(&count, data, sizeof count);
    const std::string canonical = formatDuration(count);
    check(!canonical.empty());
    const auto again = parseDuration(canonical);
    check(again.has_value() && *again == count);
  }
  return 0;
}
