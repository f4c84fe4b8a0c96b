// How many requests a walk keeps in flight on a file system that may be remote, learned
// from what it answers.
//
// No kind of file system says how much concurrency it takes: one share answers
// hundreds of requests at once, another needs a client session per request in flight
// and sets them up ten a second, a third is a small server that answers a few at a
// time and queues the rest. So the width starts small and follows what comes back
// (in the spirit of TCP's slow start and of delay-based limits such as Vegas and the
// gradient limits of service meshes), in windows of a few round trips:
// - a slot allowed counts as taken up once it has answered, or found nothing to do.
//   While every slot allowed is taken up, the width grows: it doubles in slow start,
//   then grows by an eighth a window. While slots allowed have not answered yet (their
//   sessions are being set up, or their threads made), it holds, and after three such
//   windows slow start is over: it never runs more than one growth ahead of what the
//   file system has taken up.
// - the quickest time per answer seen is the baseline; answers three times slower than
//   that while the rate falls by a quarter are a queue that grew, and the width narrows
//   by a quarter, and again while narrowing costs no rate (a tenth at most). Answers that
//   slow with the fewest slots are no queue: the file system itself became slower,
//   and that is the baseline from then on.
// - past `softCap` a growth must raise the rate (answers per second) by three tenths
//   of what the slots it added would bring at the same pace, or it is taken back and
//   the width goes no further. A walk's helpers are not all at work all the time: on a
//   1 ms share twice 64 slots bring 1.7 times the rate, not twice, and the window right
//   after the growth sees less of it; asking for half stopped such walks at 64 in one
//   run out of three.
// - a growth pays only once its slots are taken up, and taking them up can take long
//   (sessions set up one after the other). The longest a growth took until its slots
//   had answered is remembered; where the caller knows the answers still to come, the
//   width does not grow once they would all be in before twice that time: slots asked
//   for then would still be setting up when the others are done, and the work would
//   wait for them.
// - the slots at work over a window (the answers' time within it, summed over slots,
//   over its length) are kept at their most, for a walk that goes on from this one.
// The width never passes `most` (the descriptors, threads and memory the walk may use)
// nor goes below `least`.
//
// Plain data and functions, no clock of its own: callers pass the time, so that the
// tests drive it with a synthetic one. Not thread-safe; callers serialise.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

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

  // The slots (numbered from 0, one request in flight each) that have answered since
  // they were allowed, and how many below the width have not.
  std::vector<bool> answered;
  std::size_t untaken = 0;
  std::size_t heldWindows = 0;  // in a row, for slots that have not answered
  // Past the soft cap: the width before the last growth and the rate it had; the width
  // found not to pay.
  std::size_t grownFrom = 0;
  double rateBeforeGrowth = 0;
  // The rate before the last cut, while its effect is judged; 0 otherwise.
  double rateBeforeCut = 0;
  std::size_t ceiling = SIZE_MAX;

  // The last growth: when it was allowed, and whether its slots are still to answer; the
  // longest a growth's slots took to answer.
  nanoseconds grownAt{0};
  bool takingUp = false;
  nanoseconds takeUp{0};
  // The answers the caller still expects (0: not known).
  std::uint64_t workLeft = 0;

  // The window being measured.
  bool windowOpen = false;
  nanoseconds windowStart{0};
  std::uint64_t answers = 0;
  std::uint64_t units = 0;    // calls of onAnswers
  nanoseconds busy{0};        // summed over slots: the answers' time on their threads
  nanoseconds busyWithin{0};  // the same, each only as far as it lies within the window

  // What the last window showed, and what was learned, for reports and the tests.
  double rate = 0;         // answers per second
  double mostAtWork = 0;   // the most slots at work on average over a window
  std::size_t widest = 1;  // the most ever allowed
  std::uint64_t windows = 0;
};

// Windows last at least this long, and at least a few quickest latencies.
inline constexpr nanoseconds kLeastWindow = std::chrono::milliseconds(10);
inline constexpr std::size_t kWindowLatencies = 8;
// And at least this many units of answers (a call of onAnswers) per slot, and this many
// units' time.
inline constexpr std::size_t kUnitsPerSlot = 3;
inline constexpr std::size_t kWindowUnits = 3;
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

// Goes on from what another walk over the same file system learned: its width (or
// `start`, where not 0), its baseline and how long its growths took to be taken up,
// without slow start again, within the new bounds.
WidthControl continuedWidth(const WidthControl& learned, std::size_t least, std::size_t most,
                            std::size_t start = 0);

// Answers that come from no slot of the width (a thread that works besides).
inline constexpr std::size_t kNoSlot = SIZE_MAX;

// `count` answers came in at `now` on slot `slot`, and took `took` on the thread that
// waited for them. Ends the window, and may change the width, once it is long enough.
void onAnswers(WidthControl& control, std::uint64_t count, nanoseconds took, nanoseconds now,
               std::size_t slot);

// The caller expects `answers` more answers (the units of onAnswers' counts) before its
// work is done; the width grows only while what is left takes long enough to pay.
inline void expectWork(WidthControl& control, std::uint64_t answers) { control.workLeft = answers; }

// Slot `slot` has nothing to do: it waits on no file system, and counts as taken up.
void onIdle(WidthControl& control, std::size_t slot);

// The requests that may be in flight now.
inline std::size_t allowed(const WidthControl& control) { return control.width; }

inline bool adapting(const WidthControl& control) {
  return control.phase != WidthControl::Phase::Fixed;
}

}  // namespace fernhollow::app
