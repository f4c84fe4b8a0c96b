#include "logging/log.h"

#include <time.h>

#include <mutex>
#include <span>
#include <string>

#include "base/process.h"
#include "logging/line.h"
#include "logging/message.h"

namespace fernhollow::logging {
namespace {

// Kept apart from the rest of the log and constant-initialised, so the gate is a
// single load with no initialisation guard in front of it.
constinit std::atomic<std::uint32_t> currentLevel{static_cast<std::uint32_t>(Level::Info)};

enum class Layout { Undecided, Plain };

// Everything that writing a line touches; guarded by mutex.
struct Writer {
  std::mutex mutex;
  int fd = 2;
  std::string name = "/dev/stderr";
  Layout layout = Layout::Undecided;
  std::string line;  // reused for every line, so steady logging does not allocate
  TimestampCache timestamps;
  timespec start{};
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
    return created;
  }();
  return *instance;
}

// Created during static initialisation so that the start instant is the process's
// start, not the first line's.
[[maybe_unused]] Writer& eagerWriter = writer();

// Every output gets the plain layout so far; telling a terminal apart belongs here, so
// that it happens once, under the lock, on the output the first line goes to.
Layout decideLayout(int /*fd*/) { return Layout::Plain; }

void writeLine(Level level, std::string_view message) {
  Record record;
  record.wallTime = clockNow(CLOCK_REALTIME);
  record.monotonicTime = clockNow(CLOCK_MONOTONIC);
  record.level = level;
  record.message = message;

  Writer& w = writer();
  std::lock_guard<std::mutex> lock(w.mutex);
  // Decided once, on the output in force when the first line is written.
  if (w.layout == Layout::Undecided) w.layout = decideLayout(w.fd);
  w.line.clear();
  appendPlainLine(w.line, record, w.timestamps);
  // A line that cannot be written is lost; the caller is never told.
  (void)base::writeAll(w.fd, w.line);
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
  // Per thread, so the message is built before the lock is taken and without allocating
  // once the buffer has grown.
  thread_local std::string message;
  message.clear();
  appendFormatted(message, format, std::span<const Arg>(args.begin(), args.size()));
  writeLine(level, message);
}

void writeMessage(Level level, std::string_view message) { writeLine(level, message); }

}  // namespace fernhollow::logging
