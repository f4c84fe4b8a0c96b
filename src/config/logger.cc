#include "config/logger.h"

#include <time.h>

#include <string>

#include "base/status_line.h"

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
  std::string head = localTimestamp();
  head.append(kPrefix);
  const bool ended = !message.empty() && message.back() == '\n';
  // One write request per message, so that lines from two re-reading threads never
  // interleave; the message is written where it stands, never copied into a line. Never
  // behind the scan's progress display either.
  const std::string_view pieces[] = {head, message, ended ? "" : "\n"};
  base::writeToStandardError(pieces);
}

}  // namespace fernhollow::config
