#include "config/logger.h"

#include <time.h>

#include <string>

#include "base/process.h"

namespace fernhollow::config {
namespace {

constexpr std::string_view kPrefix = "config: ";

// "YYYY/MM/DD HH:MM:SS " in local time.
std::string localTimestamp() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  char buffer[32];
  if (::localtime_r(&now, &local) == nullptr ||
      ::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local) == 0) {
    return "0000/00/00 00:00:00 ";
  }
  return buffer;
}

}  // namespace

void logMessage(std::string_view message) {
  std::string line = localTimestamp();
  line.append(kPrefix).append(message);
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  // One write per message, so that lines from two re-reading threads never interleave.
  base::writeAll(2, line);
}

}  // namespace fernhollow::config
