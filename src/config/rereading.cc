#include "config/rereading.h"

#include <mutex>

#include "base/detached_thread.h"
#include "base/monotonic_sleep.h"
#include "base/piece_output.h"
#include "base/url_redaction.h"
#include "config/hang_up_signal.h"

namespace fernhollow::config {
namespace {

// The threads below touch nothing with a static destructor: the context they share and
// the option set it names are never destroyed, and the process ends through _exit while
// they may still be running.

void rereadWith(const UpdateContext& context) {
  reread([&context] { return update(context); }, context.report);
}

void* hangUpThread(void* argument) {
  const UpdateContext& context = *static_cast<const UpdateContext*>(argument);
  while (waitForHangUp()) {
    rereadWith(context);
    // A SIGHUP that came while the re-read ran is dropped, not kept for another round:
    // a burst of signals gives one re-read rather than a queue of them.
    discardPendingHangUp();
  }
  return nullptr;
}

void* periodicThread(void* argument) {
  const UpdateContext& context = *static_cast<const UpdateContext*>(argument);
  rereadPeriodically({[&context] { return context.options.configUpdateInterval.get(); },
                      base::sleepFor, [&context] { rereadWith(context); }});
  return nullptr;
}

}  // namespace

bool startRereading(const UpdateContext& context) {
  // Shared by the threads until the process ends.
  UpdateContext* const kept = new UpdateContext(context);

  // Before the first thread: every thread made from now on, the helpers of the run
  // included, inherits the mask, so no thread takes SIGHUP's default action.
  if (!blockHangUp()) {
    // The mask could not be set: SIGHUP keeps its default action, as before the step.
    unblockHangUp();
  } else if (!base::startDetachedThread(hangUpThread, kept)) {
    // SIGHUP stays blocked: it must not end a run because nobody could wait for it.
    return false;
  }

  // Decided once, from the value after the first read; re-reads only change the waits.
  const options::DurationOption interval = kept->options.configUpdateInterval;
  if (interval.option != nullptr && interval.get() > 0) {
    return base::startDetachedThread(periodicThread, kept);
  }
  return true;
}

void writeModifiedFlags(base::PieceOutput& out, const std::map<std::string, std::string>& changed) {
  // Each value on its own, as it goes out: a value may be a URL, config's among them, and
  // a long one is not held once more, hidden, nor inside a whole message.
  out.append("read updated config. Modified flags are: map[");
  const char* separator = "";
  for (const auto& [name, value] : changed) {
    out.append(separator);
    out.append(name);
    out.append(":");
    base::writeRedacted(out, value);
    separator = " ";
  }
  out.append("]");
}

std::string modifiedFlagsMessage(const std::map<std::string, std::string>& changed) {
  std::string message;
  base::appendWhole(message,
                    [&changed](base::PieceOutput& out) { writeModifiedFlags(out, changed); });
  return message;
}

void reread(const std::function<ApplyResult()>& read, const Report& report) {
  // The read serialises itself, but the report comes after it: without this lock two
  // threads could write their reports in the opposite order of their changes.
  static std::mutex rereadMutex;
  const std::lock_guard lock(rereadMutex);
  ApplyResult result = read();
  if (!result.ok || result.changed.empty()) return;
  send(report, [&result](base::PieceOutput& out) { writeModifiedFlags(out, result.changed); });
}

void rereadPeriodically(const PeriodicRereading& rereading) {
  while (true) {
    const std::int64_t interval = rereading.interval();
    if (interval <= 0) return;
    rereading.wait(interval);
    rereading.reread();
  }
}

}  // namespace fernhollow::config
