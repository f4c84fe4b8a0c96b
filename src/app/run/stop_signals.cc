#include "app/run/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include "base/process.h"
#include "base/wake_word.h"

namespace fernhollow::app {
namespace {

// Only what a signal handler may touch: lock-free atomics.
StopTarget target;
std::atomic<int> caught{0};

void setAction(int signal, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // System calls under way go on: a deletion interrupted half-way on a network file
  // system would only come back with EINTR, to be reported as failed.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

void onGraceOver(int) { base::endBySignal(caught.load()); }

void onStop(int signal) {
  int none = 0;
  // A second signal while stopping changes nothing: the end is on its way, and bounded.
  if (!caught.compare_exchange_strong(none, signal)) return;
  // The lines still to come must not end the process by SIGPIPE instead.
  setAction(SIGPIPE, SIG_IGN);
  target.taking.fetch_or(kStopped);
  target.progress.fetch_add(1);
  base::wakeWaiters(target.progress);
  ::alarm(static_cast<unsigned>(kStopGrace.count()));
}

}  // namespace

StopTarget& catchStopSignals() {
  caught.store(0);
  target.taking.store(0);
  setAction(SIGALRM, onGraceOver);
  setAction(SIGINT, onStop);
  setAction(SIGTERM, onStop);
  return target;
}

int caughtStopSignal() { return caught.load(); }

void releaseStopSignals() {
  setAction(SIGINT, SIG_DFL);
  setAction(SIGTERM, SIG_DFL);
}

}  // namespace fernhollow::app
