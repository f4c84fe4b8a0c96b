#include "config/hang_up_signal.h"

#include <signal.h>
#include <time.h>

#include "base/eintr.h"

namespace fernhollow::config {
namespace {

sigset_t hangUpOnly() {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

bool blockHangUp() {
  const sigset_t set = hangUpOnly();
  return ::pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void unblockHangUp() {
  const sigset_t set = hangUpOnly();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool waitForHangUp() {
  const sigset_t set = hangUpOnly();
  int signal = 0;
  return ::sigwait(&set, &signal) == 0;
}

void discardPendingHangUp() {
  const sigset_t set = hangUpOnly();
  const timespec noWait{0, 0};
  // Standard signals do not queue, so one taken is all there was; EAGAIN: none.
  base::retryOnEintr([&set, &noWait] { return ::sigtimedwait(&set, nullptr, &noWait); });
}

}  // namespace fernhollow::config
