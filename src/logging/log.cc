#include "logging/log.h"

#include <time.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "base/piece_output.h"
#include "base/status_line.h"
#include "logging/journal_fields.h"
#include "logging/journal_output.h"
#include "logging/line.h"
#include "logging/message.h"
#include "logging/stream_output.h"
#include "logging/terminal.h"

namespace fernhollow::logging {
namespace {

// Kept apart from the rest of the log and constant-initialised, so the gate is a
// single load with no initialisation guard in front of it.
constinit std::atomic<std::uint32_t> currentLevel{static_cast<std::uint32_t>(Level::Info)};

// Journal: standard output is the journal's stream, and the lines, plain, go to journald
// itself (journal_output.h).
enum class Layout { Undecided, Plain, Coloured, Journal };

// Everything that writing a line touches; guarded by mutex.
struct Writer {
  std::mutex mutex;
  int fd = 2;
  std::string name = "/dev/stderr";
  Layout layout = Layout::Undecided;
  // Reused for every line, so steady logging does not allocate. A line longer than
  // kLinePieceSize goes out in pieces, all under the lock: no other line comes between.
  std::string line;
  TimestampCache timestamps;
  timespec start{};
  // Standard output's mode as the process found it, before anything could change it.
  bool stdoutStartedNonBlocking = false;
  std::unique_ptr<JournalOutput> journal;  // with Layout::Journal
};

timespec clockNow(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return now;
}

// Never destroyed: a thread still logging while the process ends must not find its
// lock or buffer gone.
Writer& writer() {
  static Writer* const instance = [] {
    auto* created = new Writer();
    created->start = clockNow(CLOCK_MONOTONIC);
    created->stdoutStartedNonBlocking = isNonBlocking(1);
    return created;
  }();
  return *instance;
}

// Created during static initialisation so that the start instant is the process's
// start, not the first line's.
[[maybe_unused]] Writer& eagerWriter = writer();

// Made once, on the output the first line goes to. Only the journal is told by the
// environment, and only when JOURNAL_STREAM names the very file on standard output (a
// program started from a service inherits the variable with another output); otherwise
// the descriptor alone decides, so the same output always looks the same.
Layout decideLayout(int fd, bool startedNonBlocking) {
  // A line must be written whole before the logging call returns; a non-blocking
  // standard output inherited from the caller could refuse it with EAGAIN instead.
  if (fd == 1 && startedNonBlocking) makeBlocking(fd);
  if (fd == 1 && namesStream(std::getenv("JOURNAL_STREAM"), fd)) return Layout::Journal;
  return isTerminal(fd) ? Layout::Coloured : Layout::Plain;
}

// What a line is about: its format text and arguments, or for value logging the value.
struct Subject {
  std::string_view format;
  std::span<const Arg> args;
};

void writeLine(Level level, std::span<const std::string_view> message, const Subject& subject) {
  Record record;
  record.wallTime = clockNow(CLOCK_REALTIME);
  record.monotonicTime = clockNow(CLOCK_MONOTONIC);
  record.level = level;
  record.message = message;

  Writer& w = writer();
  std::lock_guard<std::mutex> lock(w.mutex);
  // Decided once, on the output in force when the first line is written.
  if (w.layout == Layout::Undecided) {
    w.layout = decideLayout(w.fd, w.stdoutStartedNonBlocking);
    if (w.layout == Layout::Journal) {
      w.journal = std::make_unique<JournalOutput>(std::string(kJournalSocketPath), kJournalWait);
    }
  }
  // Erased before any piece goes out, and not drawn again until the line is out: the line
  // would land behind the progress display when both streams are one terminal, and a
  // failure notice whenever standard error is a terminal. The display never blocks, so
  // neither does this.
  base::holdStatusLine();
  const Stream output{w.fd, w.name};
  switch (w.layout) {
    case Layout::Journal:
      w.journal->write(record, subjectOf(subject.format, subject.args), w.timestamps, w.line,
                       output);
      break;
    case Layout::Coloured:
      writeLineTo(output, w.line,
                  [&](base::PieceOutput& out) { writeColouredLine(out, record, w.start); });
      break;
    case Layout::Undecided:
    case Layout::Plain:
      writeLineTo(output, w.line,
                  [&](base::PieceOutput& out) { writePlainLine(out, record, w.timestamps); });
      break;
  }
  base::releaseStatusLine();
}

}  // namespace

bool enabled(Level level) {
  return static_cast<std::uint32_t>(level) <= currentLevel.load(std::memory_order_relaxed);
}

void setLevel(Level level) {
  currentLevel.store(static_cast<std::uint32_t>(level), std::memory_order_relaxed);
}

void setOutput(int fd, std::string_view name) {
  Writer& w = writer();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.fd = fd;
  w.name.assign(name);
}

void writeFormatted(Level level, std::string_view format, std::initializer_list<Arg> args) {
  // Per thread, so the pieces are found before the lock is taken and without allocating
  // once they have grown.
  thread_local MessagePieces message;
  const std::span<const Arg> arguments(args.begin(), args.size());
  formatPieces(message, format, arguments);
  writeLine(level, message.pieces, {format, arguments});
}

void writeMessage(Level level, std::string_view message) {
  writeLine(level, {&message, 1}, {message, {}});
}

}  // namespace fernhollow::logging
