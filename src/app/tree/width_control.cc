#include "app/tree/width_control.h"

#include <algorithm>

namespace fernhollow::app {
namespace {

// Answers this many times slower than the baseline are slots that wait in a queue, not
// at work: the width narrows by a quarter.
constexpr double kSlowedDown = 3.0;
// Windows that slow start waits for slots allowed to answer before it ends.
constexpr std::size_t kSlowStartPatience = 3;
constexpr double kRateFell = 0.75;
constexpr double kCutCostNothing = 0.9;
// Past the soft cap, a growth is kept only if it raised the rate by this share of the
// slots it added.
constexpr double kPastCapGain = 0.3;
// A growth is asked for only while the work left takes this many times longer than the
// slowest growth took to be taken up.
constexpr double kTakeUpsLeft = 2.0;

std::size_t clamped(std::size_t width, const WidthControl& c) {
  return std::clamp(width, c.least, std::min(c.most, c.ceiling));
}

// The slots below the width that have not answered since they were allowed.
void countUntaken(WidthControl& c) {
  if (c.answered.size() < c.width) c.answered.resize(c.width, true);
  c.untaken = static_cast<std::size_t>(
      std::count(c.answered.begin(), c.answered.begin() + static_cast<long>(c.width), false));
}

void setWidth(WidthControl& c, std::size_t width) {
  const std::size_t before = c.width;
  c.width = clamped(width, c);
  if (c.answered.size() < c.width) c.answered.resize(c.width, true);
  for (std::size_t slot = before; slot < c.width; ++slot) c.answered[slot] = false;
  countUntaken(c);
  c.widest = std::max(c.widest, c.width);
}

// Whether slots asked for now would answer well before the work the caller expects is
// done. Without the work left, a rate or a take-up seen, growth may pay.
bool growthPays(const WidthControl& c) {
  if (c.workLeft == 0 || c.rate <= 0 || c.takeUp.count() == 0) return true;
  const double secondsLeft = static_cast<double>(c.workLeft) / c.rate;
  return secondsLeft > kTakeUpsLeft * std::chrono::duration<double>(c.takeUp).count();
}

void grow(WidthControl& c, nanoseconds now) {
  if (!growthPays(c)) return;
  c.grownFrom = c.width;
  c.rateBeforeGrowth = c.rate;
  if (c.phase == WidthControl::Phase::SlowStart) {
    setWidth(c, c.width * 2);
  } else {
    setWidth(c, c.width + std::max<std::size_t>(1, c.width / 8));
  }
  c.grownAt = now;
  c.takingUp = c.untaken > 0;
}

void decide(WidthControl& c, nanoseconds latency, double lastRate, nanoseconds now) {
  const double slower =
      static_cast<double>(latency.count()) / static_cast<double>(c.baseline.count());
  // Slower answers alone can be the walk's own threads contending, or calls of one
  // folder waiting on each other, which more slots spread out; slower answers and a
  // rate that falls are a queue that grew, and narrowing goes on while it costs no
  // rate: the slots it takes away were only waiting.
  const bool queued = slower >= kSlowedDown;
  const bool cutCostNothing = c.rateBeforeCut != 0 && c.rate >= c.rateBeforeCut * kCutCostNothing;
  const bool fell = c.rate < lastRate * kRateFell;
  c.rateBeforeCut = 0;
  if (queued && (cutCostNothing || fell)) {
    c.phase = WidthControl::Phase::Steady;
    c.grownFrom = 0;
    if (c.width > c.least) {
      c.rateBeforeCut = c.rate;
      c.takingUp = false;
      setWidth(c, c.width - std::max<std::size_t>(1, c.width / 4));
      return;
    }
    // As slow with the fewest slots: no queue makes it so, the file system itself has
    // become slower, and that is what to measure against from now on.
    c.baseline = latency;
  }
  // Slots allowed that have not answered yet are being set up (a session, a thread) or
  // have nothing to do: until they answer, more would only queue behind them. Slow
  // start, which widens faster than many file systems set up what it asks for, is over.
  if (c.untaken > 0) {
    // A first answer can take a few windows (a part of a folder is several calls);
    // slots that stay silent longer are being set up.
    if (++c.heldWindows >= kSlowStartPatience) c.phase = WidthControl::Phase::Steady;
    return;
  }
  c.heldWindows = 0;
  // Past the soft cap a growth must have paid: else back, and no further.
  if (c.grownFrom != 0 && c.width > c.softCap) {
    const double added =
        static_cast<double>(c.width - c.grownFrom) / static_cast<double>(c.grownFrom);
    if (c.rate < c.rateBeforeGrowth * (1 + kPastCapGain * added)) {
      c.ceiling = c.grownFrom;
      c.takingUp = false;
      c.phase = WidthControl::Phase::Steady;
      setWidth(c, c.grownFrom);
      c.grownFrom = 0;
      return;
    }
  }
  if (c.width < std::min(c.most, c.ceiling)) grow(c, now);
}

}  // namespace

WidthControl fixedWidth(std::size_t width) {
  WidthControl c;
  c.phase = WidthControl::Phase::Fixed;
  c.width = c.least = c.most = c.softCap = c.widest = std::max<std::size_t>(1, width);
  return c;
}

WidthControl learnedWidth(std::size_t start, std::size_t least, std::size_t most,
                          std::size_t softCap) {
  WidthControl c;
  c.phase = WidthControl::Phase::SlowStart;
  c.least = std::max<std::size_t>(1, least);
  c.most = std::max(c.least, most);
  c.softCap = std::max<std::size_t>(1, softCap);
  setWidth(c, start);
  return c;
}

WidthControl continuedWidth(const WidthControl& learned, std::size_t least, std::size_t most,
                            std::size_t start) {
  const std::size_t low = std::max<std::size_t>(1, least);
  const std::size_t high = std::max(low, most);
  if (!adapting(learned)) return fixedWidth(std::clamp(learned.width, low, high));
  WidthControl c = learnedWidth(start != 0 ? start : learned.width, low, high, learned.softCap);
  c.phase = WidthControl::Phase::Steady;
  c.baseline = learned.baseline;
  c.takeUp = learned.takeUp;
  return c;
}

void onIdle(WidthControl& c, std::size_t slot) {
  if (slot < c.width && slot < c.answered.size() && !c.answered[slot]) {
    c.answered[slot] = true;
    --c.untaken;
    // A slot that had nothing to do says nothing of what taking one up costs.
    if (c.untaken == 0) c.takingUp = false;
  }
}

void onAnswers(WidthControl& c, std::uint64_t count, nanoseconds took, nanoseconds now,
               std::size_t slot) {
  if (!adapting(c) || count == 0) return;
  if (slot < c.width && slot < c.answered.size() && !c.answered[slot]) {
    c.answered[slot] = true;
    --c.untaken;
    if (c.untaken == 0 && c.takingUp) {
      c.takingUp = false;
      c.takeUp = std::max(c.takeUp, now - c.grownAt);
    }
  }
  if (!c.windowOpen) {
    c.windowOpen = true;
    c.windowStart = now - took;
  }
  c.answers += count;
  ++c.units;
  c.busy += took;
  const nanoseconds length = now - c.windowStart;
  c.busyWithin += std::min(took, length);
  const auto answers = static_cast<long>(c.answers);
  const nanoseconds latency = std::max(c.busy / answers, nanoseconds(1));
  const nanoseconds quickest = std::min(c.baseline, latency);
  // Answers come in units (a folder, a part of one) of several calls each; a window
  // needs a few units per slot and a few units' time, or it measures the units' scatter.
  const nanoseconds unit = c.busy / static_cast<long>(c.units);
  if (length < std::max({kLeastWindow, quickest * static_cast<long>(kWindowLatencies),
                         unit * static_cast<long>(kWindowUnits)}) ||
      c.units < kUnitsPerSlot * c.width) {
    return;
  }
  c.baseline = std::min(c.baseline, latency);
  const double lastRate = c.rate;
  c.rate = static_cast<double>(c.answers) * 1e9 / static_cast<double>(length.count());
  // The answers' time within the window summed over slots, over the window's: the slots
  // at work on average (Little's law), and so no more than the requests the file system
  // had in flight. An answer that waited long (for a session set up for it) counts only
  // for the part of its wait the window saw.
  c.mostAtWork = std::max(c.mostAtWork, static_cast<double>(c.busyWithin.count()) /
                                            static_cast<double>(length.count()));
  ++c.windows;
  decide(c, latency, lastRate, now);
  c.windowStart = now;
  c.answers = 0;
  c.units = 0;
  c.busy = nanoseconds(0);
  c.busyWithin = nanoseconds(0);
}

}  // namespace fernhollow::app
