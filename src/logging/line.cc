#include "logging/line.h"

#include "base/quote.h"
#include "base/utf8.h"

namespace fernhollow::logging {
namespace {

void appendDigits(std::string& out, long value, int width) {
  char digits[20];
  int n = 0;
  const bool negative = value < 0;
  unsigned long magnitude =
      negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) out.push_back('-');
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

// "2019-10-05T14:03:22+02:00" with its quotes, in the process's local time zone.
void appendQuotedTimestamp(std::string& out, time_t second) {
  tm local{};
  if (::localtime_r(&second, &local) == nullptr) {
    // Only an instant whose year does not fit an int gets here; a line must still
    // be written, so it carries a fixed, obviously wrong time instead.
    local = tm{};
    local.tm_mday = 1;
  }
  out.push_back('"');
  appendDigits(out, local.tm_year + 1900L, 4);
  out.push_back('-');
  appendDigits(out, local.tm_mon + 1, 2);
  out.push_back('-');
  appendDigits(out, local.tm_mday, 2);
  out.push_back('T');
  appendDigits(out, local.tm_hour, 2);
  out.push_back(':');
  appendDigits(out, local.tm_min, 2);
  out.push_back(':');
  appendDigits(out, local.tm_sec, 2);
  if (local.tm_gmtoff == 0) {
    out.push_back('Z');
  } else {
    // Whole minutes only: the seconds of a historic offset such as +00:30:15 are
    // dropped, truncating toward zero.
    const long minutes = local.tm_gmtoff / 60;
    out.push_back(minutes < 0 ? '-' : '+');
    const long magnitude = minutes < 0 ? -minutes : minutes;
    appendDigits(out, magnitude / 60, 2);
    out.push_back(':');
    appendDigits(out, magnitude % 60, 2);
  }
  out.push_back('"');
}

bool isBareByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '/':
    case '@':
    case '^':
    case '+':
      return true;
    default:
      return false;
  }
}

void appendValue(std::string& out, std::string_view value) {
  for (const char c : value) {
    if (!isBareByte(static_cast<unsigned char>(c))) {
      base::appendQuoted(out, value);
      return;
    }
  }
  out.append(value);
}

struct Colouring {
  std::string_view text;
  std::string_view colour;  // select-graphic-rendition parameter
};

Colouring colouring(Level level) {
  switch (level) {
    case Level::Panic:
      return {"PANI", "31"};
    case Level::Fatal:
      return {"FATA", "31"};
    case Level::Error:
      return {"ERRO", "31"};
    case Level::Warn:
      return {"WARN", "33"};
    case Level::Info:
      return {"INFO", "36"};
    case Level::Debug:
      return {"DEBU", "37"};
    case Level::Trace:
      return {"TRAC", "37"};
  }
  return {"UNKN", "36"};
}

// Truncated toward zero, so a run 1.9 s old still shows second 1.
long elapsedSeconds(const timespec& from, const timespec& to) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t nanos =
      (static_cast<std::int64_t>(to.tv_sec) - from.tv_sec) * kNanosPerSecond +
      (to.tv_nsec - from.tv_nsec);
  return static_cast<long>(nanos / kNanosPerSecond);
}

// Messages are padded to this many code points so that short ones line up in a column.
constexpr std::size_t kMessageWidth = 44;

}  // namespace

void appendPlainLine(std::string& out, const Record& record, TimestampCache& cache) {
  // tv_nsec is never negative, so tv_sec is already the second truncated toward the past.
  const std::int64_t second = record.wallTime.tv_sec;
  if (cache.quotedText.empty() || cache.second != second) {
    cache.quotedText.clear();
    appendQuotedTimestamp(cache.quotedText, static_cast<time_t>(second));
    cache.second = second;
  }
  out.append("time=");
  out.append(cache.quotedText);
  out.append(" level=");
  out.append(plainName(record.level));
  if (!record.message.empty()) {
    out.append(" msg=");
    appendValue(out, record.message);
  }
  out.push_back('\n');
}

void appendColouredLine(std::string& out, const Record& record, const timespec& start) {
  const Colouring c = colouring(record.level);
  out.append("\x1b[");
  out.append(c.colour);
  out.push_back('m');
  out.append(c.text);
  out.append("\x1b[0m[");
  appendDigits(out, elapsedSeconds(start, record.monotonicTime), 4);
  out.append("] ");
  std::string_view message = record.message;
  // The line supplies its own line feed; a message ending in one would leave an empty
  // line behind it.
  if (message.ends_with('\n')) message.remove_suffix(1);
  out.append(message);
  const std::size_t width = base::countRunes(message);
  if (width < kMessageWidth) out.append(kMessageWidth - width, ' ');
  out.append(" \n");
}

}  // namespace fernhollow::logging
