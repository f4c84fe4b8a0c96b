// How many requests a walk keeps in flight on a file system that may be remote, learned
// from what it answers.
//
// No kind of file system says how much concurrency it takes: one share answers
// hundreds of requests at once, another needs a client session per request in flight
// and opens them ten a second, a third is a small server that answers a few at a time
// and queues the rest. So the width starts small and follows what comes back, in
// windows of at least a few round trips (delay-based, as TCP Vegas and the gradient
// limits of service meshes are):
// - the quickest time per answer seen is the baseline: what the file system costs when
//   nothing queues;
// - from the slots' busy time in a window and the time per answer, the slots that wait
//   beyond the baseline (queued in a server, or for a session a client is still
//   opening) are estimated: busy slots times (1 - baseline / time per answer);
// - while hardly any wait and the slots allowed are all busy, the width grows: it
//   doubles in slow start, then grows by an eighth a window; as long as slots just
//   allowed have not answered yet (their sessions are being opened), it holds, so that
//   it never runs more than a step ahead of what the file system has taken up;
// - when more than a few wait, slow start ends and the width narrows by what waits.
// Beyond `softCap` it grows only while even fewer wait; it never passes `most` (the
// descriptors, threads and memory the walk may use) nor goes below `least`.
//
// Plain data and functions, no clock of its own: callers pass the time, so that the
// tests drive it with a synthetic one. Not thread-safe; callers serialise.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace fernhollow::app {

using std::chrono::nanoseconds;

struct WidthControl {
  enum class Phase : std::uint8_t { Fixed, SlowStart, Steady };

  Phase phase = Phase::Fixed;
  std::size_t width = 1;  // requests allowed in flight now
  std::size_t least = 1;
  std::size_t most = 1;
  std::size_t softCap = 1;

  // The quickest time per answer seen in a window.
  nanoseconds baseline = nanoseconds::max();

  // The window being measured.
  bool windowOpen = false;
  nanoseconds windowStart{0};
  std::uint64_t answers = 0;
  nanoseconds busy{0};  // summed over slots: the answers' time on their threads

  // What the last window showed, and what was learned, for reports and the tests.
  double rate = 0;       // answers per second
  double waiting = 0;    // slots estimated to wait beyond the baseline
  std::size_t widest = 1;  // the most ever allowed
  std::uint64_t windows = 0;
};

// Windows last at least this long, and at least a few quickest latencies.
inline constexpr nanoseconds kLeastWindow = std::chrono::milliseconds(10);
inline constexpr std::size_t kWindowLatencies = 8;
// Where slow start begins on a file system that may be remote.
inline constexpr std::size_t kStartWidth = 4;
// Past this, only a rate that keeps rising strongly widens.
inline constexpr std::size_t kSoftCap = 64;

// A width that never changes (a local disk, or a width fixed by hand).
WidthControl fixedWidth(std::size_t width);

// A width learned from `start`, within [least, most]; beyond softCap only while the
// rate keeps rising strongly.
WidthControl learnedWidth(std::size_t start, std::size_t least, std::size_t most,
                          std::size_t softCap = kSoftCap);

// Goes on from what another walk over the same file system learned: its width and
// baseline, without slow start again, within the new bounds.
WidthControl continuedWidth(const WidthControl& learned, std::size_t least, std::size_t most);

// `count` answers came in at `now`, which took `took` on the thread that waited for
// them (one slot). Ends the window, and may change the width, once it is long enough.
void onAnswers(WidthControl& control, std::uint64_t count, nanoseconds took, nanoseconds now);

// The requests that may be in flight now.
inline std::size_t allowed(const WidthControl& control) { return control.width; }

inline bool adapting(const WidthControl& control) {
  return control.phase != WidthControl::Phase::Fixed;
}

}  // namespace fernhollow::app
