#include "config/rereading.h"

#include <mutex>

#include "base/detached_thread.h"
#include "base/monotonic_sleep.h"
#include "config/hang_up_signal.h"
#include "config/logger.h"
#include "config/update.h"
#include "options/option_set.h"

namespace fernhollow::config {
namespace {

// The threads below touch nothing with a static destructor: the option set is never
// destroyed and the process ends through _exit while they may still be running.

void rereadProcessConfiguration() { reread(updateProcessOptions, logMessage); }

void* hangUpThread(void*) {
  while (waitForHangUp()) {
    rereadProcessConfiguration();
    // A SIGHUP that came while the re-read ran is dropped, not kept for another round:
    // a burst of signals gives one re-read rather than a queue of them.
    discardPendingHangUp();
  }
  return nullptr;
}

void* periodicThread(void* argument) {
  const options::Option* interval = static_cast<const options::Option*>(argument);
  rereadPeriodically({[interval] { return interval->durationValue(); }, base::sleepFor,
                      rereadProcessConfiguration});
  return nullptr;
}

}  // namespace

void startRereading() {
  // Before the first thread: every thread made from now on, the helpers of the run
  // included, inherits the mask, so no thread takes SIGHUP's default action.
  if (!blockHangUp() || !base::startDetachedThread(hangUpThread, nullptr)) {
    // Without a thread to wait for it, SIGHUP keeps ending the process rather than
    // being ignored for good.
    unblockHangUp();
  }

  // Decided once, from the value after the first read; re-reads only change the waits.
  options::Option* interval = options::optionSet().lookup("configUpdateInterval");
  if (interval != nullptr && interval->durationValue() > 0) {
    base::startDetachedThread(periodicThread, interval);
  }
}

std::string modifiedFlagsMessage(const std::map<std::string, std::string>& changed) {
  std::string message = "read updated config. Modified flags are: map[";
  const char* separator = "";
  for (const auto& [name, value] : changed) {
    message.append(separator).append(name).append(":").append(value);
    separator = " ";
  }
  return message.append("]");
}

void reread(const std::function<ApplyResult()>& read, const Report& report) {
  // The read serialises itself, but the report comes after it: without this lock two
  // threads could write their reports in the opposite order of their changes.
  static std::mutex rereadMutex;
  const std::lock_guard lock(rereadMutex);
  const ApplyResult result = read();
  if (!result.ok || result.changed.empty()) return;
  report(modifiedFlagsMessage(result.changed));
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
