#include "logging/line.h"

#include "base/piece_reader.h"
#include "base/quote.h"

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

bool isEmpty(std::span<const std::string_view> pieces) {
  for (const std::string_view piece : pieces) {
    if (!piece.empty()) return false;
  }
  return true;
}

bool isBare(std::span<const std::string_view> pieces) {
  for (const std::string_view piece : pieces) {
    for (const char c : piece) {
      if (!isBareByte(static_cast<unsigned char>(c))) return false;
    }
  }
  return true;
}

// Writes text through out, a piece at a time; returns the characters written (see
// base::appendEscaped).
std::size_t writeEscaped(base::PieceOutput& out, base::PieceReader& text, base::Escapes escapes) {
  std::size_t characters = 0;
  while (!text.atEnd() && !out.refused()) {
    characters += base::appendEscaped(out.buffer(), text, escapes, out.pieceSize());
    out.spill();
  }
  return characters;
}

// A bare value is all plain ASCII, which no escaping touches: it is written the same way
// as the inside of a quoted one.
void writeValue(base::PieceOutput& out, std::span<const std::string_view> value) {
  base::PieceReader text(value);
  const bool quoted = !isBare(value);
  if (quoted) out.push_back('"');
  writeEscaped(out, text, base::Escapes::NonPrintable);
  if (quoted) out.push_back('"');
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

void writePlainLine(base::PieceOutput& out, const Record& record, TimestampCache& cache) {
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
  if (!isEmpty(record.message)) {
    out.append(" msg=");
    writeValue(out, record.message);
  }
  out.push_back('\n');
}

void writeColouredLine(base::PieceOutput& out, const Record& record, const timespec& start) {
  const Colouring c = colouring(record.level);
  out.append("\x1b[");
  out.append(c.colour);
  out.push_back('m');
  out.append(c.text);
  out.append("\x1b[0m[");
  appendDigits(out.buffer(), elapsedSeconds(start, record.monotonicTime), 4);
  out.append("] ");
  base::PieceReader message(record.message);
  // The line supplies its own line feed; a message ending in one would leave an empty
  // line behind it.
  if (base::endsWith(record.message, '\n')) message.dropLast(1);
  const std::size_t width = writeEscaped(out, message, base::Escapes::Controls);
  static constexpr std::string_view kBlanks = "                                            ";
  static_assert(kBlanks.size() == kMessageWidth);
  if (width < kMessageWidth) out.append(kBlanks.substr(width));
  out.append(" \n");
}

void appendPlainLine(std::string& out, const Record& record, TimestampCache& cache) {
  base::appendWhole(out, [&](base::PieceOutput& whole) { writePlainLine(whole, record, cache); });
}

void appendColouredLine(std::string& out, const Record& record, const timespec& start) {
  base::appendWhole(out,
                    [&](base::PieceOutput& whole) { writeColouredLine(whole, record, start); });
}

}  // namespace fernhollow::logging
