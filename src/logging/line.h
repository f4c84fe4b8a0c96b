// Building log lines: each function makes one whole line, line feed included, and
// cannot fail. A line is handed on in pieces as it is built, so that a long message is
// never held a second time, escaped, in a buffer of its own size.
#pragma once

#include <time.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/piece_output.h"
#include "logging/level.h"

namespace fernhollow::logging {

// One message that passed the gate, with the moment it was logged.
struct Record {
  timespec wallTime{};       // CLOCK_REALTIME
  timespec monotonicTime{};  // CLOCK_MONOTONIC; measured against the log's start instant
  Level level = Level::Info;
  // The message's text, held in pieces (message.h) and read as one: a character may
  // begin in one piece and end in the next.
  std::span<const std::string_view> message;
};

// The quoted local timestamp of the last whole second formatted. Lines logged within
// the same second reuse it instead of converting to local time again. Not synchronised:
// each cache belongs to one caller at a time (the log keeps its own under its lock).
struct TimestampCache {
  std::int64_t second = 0;
  std::string quotedText;  // empty until something was formatted
};

// time="2019-10-05T14:03:22+02:00" level=info msg="..."\n
// The msg pair is left out for an empty message.
void writePlainLine(base::PieceOutput& out, const Record& record, TimestampCache& cache);

// \x1b[36mINFO\x1b[0m[0000] Found 2 of 5 images to delete in /photos     \n
// The bracket holds the whole seconds from start to the record's monotonic time. The
// message goes without one trailing line feed, its control characters escaped as in a
// plain line (base::Escapes::Controls) so that a name cannot move the cursor, erase or
// forge a line; everything else is written as it is. It is filled to 44 characters as
// written, an escape counting its every byte.
void writeColouredLine(base::PieceOutput& out, const Record& record, const timespec& start);

// The same lines appended whole to out.
void appendPlainLine(std::string& out, const Record& record, TimestampCache& cache);
void appendColouredLine(std::string& out, const Record& record, const timespec& start);

}  // namespace fernhollow::logging
