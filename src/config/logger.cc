#include "config/logger.h"

#include <time.h>

#include <string>

#include "base/piece_output.h"
#include "base/status_line.h"

namespace fernhollow::config {
namespace {

constexpr std::string_view kPrefix = "config: ";
// A long message goes out in pieces of this size.
constexpr std::size_t kPieceSize = 64 * 1024;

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

void logMessageInPieces(const http::MessageWriter& write) {
  const std::string timestamp = localTimestamp();
  (void)base::writeToStandardErrorInPieces([&](const auto& put) {
    std::string buffer;
    char last = '\0';  // of what was handed on
    base::PieceOutput out(buffer, kPieceSize, [&put, &last](std::string_view piece) {
      last = piece.back();
      return put(piece) == 0;
    });
    out.append(timestamp);
    out.append(kPrefix);
    write(out);
    if ((buffer.empty() ? last : buffer.back()) != '\n') out.push_back('\n');
    out.finish();
  });
}

}  // namespace fernhollow::config
