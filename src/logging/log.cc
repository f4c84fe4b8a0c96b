#include "logging/log.h"

#include <time.h>

#include <mutex>
#include <span>
#include <string>

#include "base/piece_output.h"
#include "base/process.h"
#include "base/status_line.h"
#include "base/sys_error.h"
#include "logging/line.h"
#include "logging/message.h"
#include "logging/terminal.h"

namespace fernhollow::logging {
namespace {

// Kept apart from the rest of the log and constant-initialised, so the gate is a
// single load with no initialisation guard in front of it.
constinit std::atomic<std::uint32_t> currentLevel{static_cast<std::uint32_t>(Level::Info)};

enum class Layout { Undecided, Plain, Coloured };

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
};

timespec clockNow(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return now;
}

// Large enough that every ordinary line is one write request, small enough that a line of
// a huge value costs no more than this in escaped text.
constexpr std::size_t kLinePieceSize = 64 * 1024;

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

// Made once, on the output the first line goes to; the descriptor alone decides, so
// the same output always looks the same whatever the environment says.
Layout decideLayout(int fd, bool startedNonBlocking) {
  // A line must be written whole before the logging call returns; a non-blocking
  // standard output inherited from the caller could refuse it with EAGAIN instead.
  if (fd == 1 && startedNonBlocking) makeBlocking(fd);
  return isTerminal(fd) ? Layout::Coloured : Layout::Plain;
}

// The line, or what was not yet written of it, is lost; standard error is the only place
// left to say so. The line buffer is free again, so it carries the notice.
void reportFailedWrite(Writer& w, int err) {
  w.line.assign("Failed to write to log, write ");
  w.line.append(w.name);
  w.line.append(": ");
  w.line.append(base::errnoText(err));
  w.line.push_back('\n');
  (void)base::writeAll(2, w.line);
}

void writeLine(Level level, std::span<const std::string_view> message) {
  Record record;
  record.wallTime = clockNow(CLOCK_REALTIME);
  record.monotonicTime = clockNow(CLOCK_MONOTONIC);
  record.level = level;
  record.message = message;

  Writer& w = writer();
  std::lock_guard<std::mutex> lock(w.mutex);
  // Decided once, on the output in force when the first line is written.
  if (w.layout == Layout::Undecided) w.layout = decideLayout(w.fd, w.stdoutStartedNonBlocking);
  // Erased before any piece goes out, and not drawn again until the line is out: the line
  // would land behind the progress display when both streams are one terminal, and a
  // failure notice whenever standard error is a terminal. The display never blocks, so
  // neither does this.
  base::holdStatusLine();
  int err = 0;
  // After a piece that failed, the rest of the line is neither built nor written.
  base::PieceOutput out(w.line, kLinePieceSize, [&w, &err](std::string_view piece) {
    err = base::writeAll(w.fd, piece);
    return err == 0;
  });
  if (w.layout == Layout::Coloured) {
    writeColouredLine(out, record, w.start);
  } else {
    writePlainLine(out, record, w.timestamps);
  }
  // The caller is never told; the next line is tried as usual.
  if (!out.finish()) reportFailedWrite(w, err);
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
  formatPieces(message, format, std::span<const Arg>(args.begin(), args.size()));
  writeLine(level, message.pieces);
}

void writeMessage(Level level, std::string_view message) { writeLine(level, {&message, 1}); }

}  // namespace fernhollow::logging
