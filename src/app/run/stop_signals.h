// Stopping the deletion loop on SIGINT and SIGTERM.
//
// Every deletion's line is written before the deletion is made, so a stop has nothing to
// wait for but the deletions already named by a line: while the loop runs, the two
// signals mark the stop, wake whoever waits, and the process ends by that same signal as
// soon as those deletions are done (whoever makes the last one, or the handler itself when
// none is under way and the loop is held in a logging call, ends it). A signal that was
// ignored when the process started stays ignored, and no other signal is touched.
// Outside the loop the signals keep the action they had.
#pragma once

#include <atomic>
#include <cstdint>

namespace fernhollow::app {

// What a stop acts on, and what it needs to know to end the process itself. All of it
// lock-free atomics, as a signal handler may touch them.
struct StopTarget {
  std::atomic<std::uint32_t> signal{0};  // the signal that asked for the stop, or 0
  // JPEGs whose "Deleting" line has been written, in list order: the only ones that may
  // be deleted; with kNamingStopped once a stop came, after which it is not raised.
  std::atomic<std::uint32_t> named{0};
  // Of those, how many are settled: deleted, refused, or known not to be attempted.
  std::atomic<std::uint32_t> settled{0};
  // 1 while the loop's thread is inside a logging call, which an output nobody reads can
  // hold for ever.
  std::atomic<std::uint32_t> loopLogging{0};
  // The word the loop's thread sleeps on (base/wake_word.h); a stop changes it.
  std::atomic<std::uint32_t> loopTick{0};
  // Called by a stop to wake every helper waiting for lines, with its context.
  std::atomic<void (*)(void*)> wakeHelpers{nullptr};
  std::atomic<void*> wakeContext{nullptr};
};

inline constexpr std::uint32_t kNamingStopped = std::uint32_t{1} << 31;
inline constexpr std::uint32_t kNamedCount = kNamingStopped - 1;

// From now on SIGINT and SIGTERM stop the target returned, reset to nothing named. There
// is one, for the one loop of a process: a signal may still be acting on it on another
// thread when the loop is over, so it is never destroyed.
StopTarget& catchStopSignals();

// Ends the process by the stop's signal if a stop was asked for, no named deletion is
// still to be settled, and the loop is held in a logging call; otherwise returns. Safe
// in a signal handler.
void endIfStopSettled(StopTarget& target);

// The signal that asked for a stop, or 0.
int caughtStopSignal();

// Both signals back to the actions they had before catchStopSignals; a stop already asked
// for stays asked.
void releaseStopSignals();

}  // namespace fernhollow::app
