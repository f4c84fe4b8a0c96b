#include "app/run/stop_signals.h"

#include <signal.h>

#include "base/process.h"
#include "base/wake_word.h"

namespace fernhollow::app {
namespace {

// Only what a signal handler may touch: lock-free atomics, and the actions saved before
// the handler was installed, which it never reads.
StopTarget target;
std::atomic<int> caught{0};

struct SavedAction {
  int signal;
  struct sigaction before;
  bool caught;  // the handler was installed: the signal was not ignored at the start
};
SavedAction saved[] = {{SIGINT, {}, false}, {SIGTERM, {}, false}};

void setAction(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // System calls under way go on: a deletion interrupted half-way on a network file
  // system would only come back with EINTR, to be reported as failed.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

void onStop(int signal) {
  int none = 0;
  // A second signal while stopping changes nothing: the end is on its way.
  if (!caught.compare_exchange_strong(none, signal)) return;
  // The lines that may still come must not end the process by SIGPIPE instead of the
  // signal that stopped it; one that was ignored from the start stays so anyway.
  struct sigaction pipe {};
  if (::sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) {
    setAction(SIGPIPE, SIG_IGN);
  }
  // Nothing is named from now on: a line written after this names a JPEG that stays.
  target.named.fetch_or(kNamingStopped);
  target.signal.store(static_cast<std::uint32_t>(signal));
  target.loopTick.fetch_add(1);
  base::wakeWaiters(target.loopTick);
  if (void (*wake)(void*) = target.wakeHelpers.load(); wake != nullptr)
    wake(target.wakeContext.load());
  endIfStopSettled(target);
}

}  // namespace

StopTarget& catchStopSignals() {
  caught.store(0);
  target.signal.store(0);
  target.named.store(0);
  target.settled.store(0);
  target.loopLogging.store(0);
  for (SavedAction& action : saved) {
    action.caught = false;
    if (::sigaction(action.signal, nullptr, &action.before) != 0) continue;
    // Ignored by whoever started the process (a script's trap, nohup): it stays ignored.
    if (action.before.sa_handler == SIG_IGN) continue;
    action.caught = true;
    setAction(action.signal, onStop);
  }
  return target;
}

void endIfStopSettled(StopTarget& stop) {
  const std::uint32_t signal = stop.signal.load();
  if (signal == 0 || stop.loopLogging.load() == 0) return;
  const std::uint32_t settled = stop.settled.load();
  const std::uint32_t named = stop.named.load() & kNamedCount;
  if (static_cast<std::int32_t>(named - settled) > 0) return;
  base::endBySignal(static_cast<int>(signal));
}

int caughtStopSignal() { return caught.load(); }

void releaseStopSignals() {
  for (SavedAction& action : saved) {
    if (action.caught) ::sigaction(action.signal, &action.before, nullptr);
    action.caught = false;
  }
}

}  // namespace fernhollow::app
