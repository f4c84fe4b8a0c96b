// Stopping the deletion loop on SIGINT and SIGTERM without a deletion going unlogged.
//
// While the loop runs, the two signals no longer end the process at once: they stop the
// handing out of deletions (the stop mark in the word they are taken from, so that no
// helper takes one after it), wake the loop, and leave the ending to it once every
// deletion handed out has its lines; the process then ends by that same signal. Should
// the lines not get written (an output nobody reads), the process ends by the signal
// after kStopGrace all the same. Outside the loop the signals keep their default action.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace fernhollow::app {

// What a stop acts on.
struct StopTarget {
  std::atomic<std::uint64_t> taking{0};    // items handed out, and kStopped once stopped
  std::atomic<std::uint32_t> progress{0};  // changes whenever the loop may go on
};
inline constexpr std::uint64_t kStopped = std::uint64_t{1} << 63;

// How long a stop may wait for the lines of the deletions handed out.
inline constexpr std::chrono::seconds kStopGrace{5};

// From now on SIGINT and SIGTERM stop the target returned, which nothing has taken from
// yet. There is one, for the one loop of a process: a signal may still be acting on it
// on another thread when the loop is over, so it is never destroyed.
StopTarget& catchStopSignals();

// The signal that asked for a stop, or 0.
int caughtStopSignal();

// The default action again for both signals; a stop already asked for stays asked.
void releaseStopSignals();

}  // namespace fernhollow::app
