// The process-wide levelled log. Messages are printf-style formats with %s (text),
// %d (integer) and %v (an error's text, or a value's default form).
//
//   logging::logf(Level::Info, "Found %d of %d images to delete in %s", missing, all, root);
//   logging::logValue(Level::Error, err.text());
//
// The gate is tested before anything is formatted; each passing message becomes one
// line, built in one reused buffer and written under the log's lock: with one write
// request, or a very long line in several, never with another line between them. The
// message itself is never put together: its line is built from the format's text and
// the arguments as they are.
//
// When standard output is the journal's stream (a systemd service), the lines go to
// journald itself instead, each as one entry with its priority and fields
// (journal_output.h); a line journald does not take is written to standard output.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "logging/level.h"

namespace fernhollow::logging {

// One argument of a formatted message.
struct Arg {
  enum class Kind { Text, Integer };
  Kind kind;
  std::string_view text;
  long long integer = 0;

  Arg(std::string_view s) : kind(Kind::Text), text(s) {}
  Arg(const std::string& s) : kind(Kind::Text), text(s) {}
  Arg(const char* s) : kind(Kind::Text), text(s) {}
  template <std::integral I>
  Arg(I i) : kind(Kind::Integer), integer(static_cast<long long>(i)) {}
};

// The gate: whether a message at this level is written.
bool enabled(Level level);

void setLevel(Level level);
// Lines go to fd from now on; name is the output's name in write-failure notices.
void setOutput(int fd, std::string_view name);

// Builds the message (no gate test) and writes it as one line.
void writeFormatted(Level level, std::string_view format, std::initializer_list<Arg> args);
void writeMessage(Level level, std::string_view message);

template <typename... Args>
void logf(Level level, std::string_view format, const Args&... args) {
  if (!enabled(level)) return;
  writeFormatted(level, format, {Arg(args)...});
}

// Value logging with a single value: the message is the value's text.
inline void logValue(Level level, std::string_view value) {
  if (!enabled(level)) return;
  writeMessage(level, value);
}

}  // namespace fernhollow::logging
