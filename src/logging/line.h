// Building log lines: each function appends one whole line, line feed included, and
// cannot fail.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "logging/level.h"

namespace fernhollow::logging {

// One message that passed the gate, with the moment it was logged.
struct Record {
  timespec wallTime{};       // CLOCK_REALTIME
  timespec monotonicTime{};  // CLOCK_MONOTONIC; measured against the log's start instant
  Level level = Level::Info;
  std::string_view message;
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
void appendPlainLine(std::string& out, const Record& record, TimestampCache& cache);

// \x1b[36mINFO\x1b[0m[0000] Found 2 of 5 images to delete in /photos     \n
// The bracket holds the whole seconds from start to the record's monotonic time. The
// message is written raw, without one trailing line feed, filled to 44 code points.
void appendColouredLine(std::string& out, const Record& record, const timespec& start);

}  // namespace fernhollow::logging
