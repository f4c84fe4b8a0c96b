#include "app/tree/width_control.h"

#include <algorithm>

namespace fernhollow::app {
namespace {

// Slots that may wait beyond the baseline before the width stops growing: a few, and a
// tenth of the width (a wide share has some scatter of its own); past the soft cap a
// twentieth. Twice as many make it narrow.
double waitingAllowed(const WidthControl& c) {
  const double share = c.width > c.softCap ? 20.0 : 10.0;
  return std::max(2.0, static_cast<double>(c.width) / share);
}

// Answers this much slower than the baseline show slots that wait: in a server's queue,
// or for a session a client was still setting up.
constexpr double kSlowedDown = 1.5;

std::size_t clamped(std::size_t width, const WidthControl& c) {
  return std::clamp(width, c.least, c.most);
}

void setWidth(WidthControl& c, std::size_t width) {
  c.width = clamped(width, c);
  c.widest = std::max(c.widest, c.width);
}

void decide(WidthControl& c, double slower) {
  const double allowedWaiting = waitingAllowed(c);
  if (c.waiting <= allowedWaiting) {
    if (c.phase == WidthControl::Phase::SlowStart) {
      setWidth(c, c.width * 2);
    } else {
      setWidth(c, c.width + std::max<std::size_t>(1, c.width / 16));
    }
    return;
  }
  // Slots that have not answered yet, or answer slower, keep the width where it is; and
  // slow start, which widens faster than most file systems set up what it asks for,
  // is over.
  c.phase = WidthControl::Phase::Steady;
  // Slots with nothing to do answer as quickly as ever; slots that wait answer slower.
  if (c.waiting > 2 * allowedWaiting && slower >= kSlowedDown) {
    const double excess = c.waiting - allowedWaiting;
    const auto cut = static_cast<std::size_t>(std::min(excess, static_cast<double>(c.width) / 4));
    setWidth(c, c.width - std::min(c.width, std::max<std::size_t>(1, cut)));
  }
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
  c.width = c.widest = clamped(start, c);
  return c;
}

WidthControl continuedWidth(const WidthControl& learned, std::size_t least, std::size_t most) {
  const std::size_t low = std::max<std::size_t>(1, least);
  const std::size_t high = std::max(low, most);
  if (!adapting(learned)) return fixedWidth(std::clamp(learned.width, low, high));
  WidthControl c = learnedWidth(learned.width, low, high, learned.softCap);
  c.phase = WidthControl::Phase::Steady;
  c.baseline = learned.baseline;
  return c;
}

void onAnswers(WidthControl& c, std::uint64_t count, nanoseconds took, nanoseconds now) {
  if (!adapting(c) || count == 0) return;
  if (!c.windowOpen) {
    c.windowOpen = true;
    c.windowStart = now - took;
  }
  c.answers += count;
  c.busy += took;
  const nanoseconds length = now - c.windowStart;
  const auto answers = static_cast<long>(c.answers);
  const nanoseconds latency = std::max(c.busy / answers, nanoseconds(1));
  const nanoseconds quickest = std::min(c.baseline, latency);
  if (length < std::max(kLeastWindow, quickest * static_cast<long>(kWindowLatencies)) ||
      c.answers < c.width) {
    return;
  }
  c.baseline = quickest;
  const double baseline = static_cast<double>(c.baseline.count());
  // Slots at work through the window show only the answers they finished in it: on
  // average half an answer's time less than the window.
  const double reach = static_cast<double>(length.count()) - static_cast<double>(latency.count()) / 2;
  c.rate = static_cast<double>(c.answers) * 1e9 / static_cast<double>(length.count());
  // The slots' worth of answers at the baseline's pace, against the slots allowed.
  const double producing = static_cast<double>(c.answers) * baseline / reach;
  c.waiting = static_cast<double>(c.width) - producing;
  ++c.windows;
  decide(c, static_cast<double>(latency.count()) / baseline);
  c.windowStart = now;
  c.answers = 0;
  c.busy = nanoseconds(0);
}

}  // namespace fernhollow::app
