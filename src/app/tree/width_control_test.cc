#include "app/tree/width_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <queue>
#include <vector>

namespace fernhollow::app {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A share as a client sees it, on a synthetic clock: every request takes `latency`,
// stretched in proportion once more than `serves` are in flight (a server that answers
// that many at once and queues the rest); the first request of each slot waits for its
// session, which the client opens one after the other, `setUp` each (a client that opens
// ten a second has a set-up of 100 ms). Slots are numbered; slot i uses session i, and
// a slot at or beyond the allowed width takes no new request.
struct ModelShare {
  nanoseconds latency = milliseconds(1);
  std::size_t serves = SIZE_MAX;
  nanoseconds setUp{0};
  // From `changeAt` on, the share answers like this instead (a slow-down).
  nanoseconds changeAt = nanoseconds::max();
  nanoseconds laterLatency = milliseconds(1);
  std::size_t laterServes = SIZE_MAX;
  // Sessions open from the start (an earlier walk's), for slots 0 to openSessions - 1.
  std::size_t openSessions = 0;
};

struct ModelRun {
  nanoseconds took{0};       // until the last answer
  std::size_t sessions = 0;  // opened
  std::size_t finalWidth = 0;
  std::size_t widest = 0;
  WidthControl ended;
  // The allowed width at each answer, for the tests that follow its course.
  std::vector<std::pair<nanoseconds, std::size_t>> course;
};

// With tellWorkLeft, the control learns before each answer how many are still to come.
ModelRun runModel(const ModelShare& share, WidthControl control, std::uint64_t requests,
                  bool tellWorkLeft = false) {
  struct Done {
    nanoseconds at;
    std::size_t slot;
    nanoseconds took;
    bool operator>(const Done& other) const { return at > other.at; }
  };
  std::priority_queue<Done, std::vector<Done>, std::greater<Done>> inFlight;
  std::vector<bool> busy(share.openSessions, false);
  std::vector<bool> opened(share.openSessions, true);
  nanoseconds lastOpening{0};
  nanoseconds now{0};
  std::uint64_t issued = 0;
  ModelRun run;
  auto issue = [&](std::size_t slot) {
    if (slot >= busy.size()) {
      busy.resize(slot + 1, false);
      opened.resize(slot + 1, false);
    }
    busy[slot] = true;
    ++issued;
    nanoseconds begins = now;
    if (!opened[slot]) {
      opened[slot] = true;
      ++run.sessions;
      lastOpening = std::max(lastOpening, now) + share.setUp;
      begins = lastOpening;
    }
    const bool later = begins >= share.changeAt;
    const std::size_t serves = later ? share.laterServes : share.serves;
    const nanoseconds latency = later ? share.laterLatency : share.latency;
    const std::size_t load = inFlight.size() + 1;
    const nanoseconds answer =
        load > serves ? latency * static_cast<long>(load) / static_cast<long>(serves) : latency;
    inFlight.push({begins + answer, slot, begins + answer - now});
  };
  auto fill = [&] {
    for (std::size_t slot = 0; slot < allowed(control) && issued < requests; ++slot) {
      if (slot >= busy.size() || !busy[slot]) issue(slot);
    }
  };
  fill();
  while (!inFlight.empty()) {
    const Done done = inFlight.top();
    inFlight.pop();
    now = done.at;
    busy[done.slot] = false;
    if (tellWorkLeft) expectWork(control, requests - issued + inFlight.size() + 1);
    onAnswers(control, 1, done.took, now, done.slot);
    run.course.emplace_back(now, allowed(control));
    fill();
  }
  run.took = now;
  run.finalWidth = allowed(control);
  run.widest = control.widest;
  run.ended = control;
  return run;
}

// The fixed widths one would try by hand, and the quickest of them.
struct BestFixed {
  std::size_t width = 0;
  nanoseconds took = nanoseconds::max();
};

BestFixed bestFixed(const ModelShare& share, std::uint64_t requests) {
  BestFixed best;
  for (const std::size_t width : {2, 4, 8, 16, 32, 64, 256}) {
    const ModelRun run = runModel(share, fixedWidth(width), requests);
    if (run.took < best.took) best = {width, run.took};
  }
  return best;
}

double seconds(nanoseconds t) { return std::chrono::duration<double>(t).count(); }

TEST(WidthControl, AFixedWidthStaysPut) {
  ModelShare share;
  share.serves = 4;
  const ModelRun run = runModel(share, fixedWidth(32), 20000);
  EXPECT_EQ(run.finalWidth, 32u);
  EXPECT_EQ(run.widest, 32u);
  EXPECT_EQ(run.sessions, 32u);
}

// The shares the width must fit: the learned width takes little longer than the best
// fixed width found by trying, ends within a small factor of it, and never opens more
// than a doubling's worth of slots beyond it.
TEST(WidthControl, LearnsAWidthNearTheBestFixedOne) {
  struct Case {
    const char* what;
    ModelShare share;
    std::uint64_t requests;
    // How much longer than the best fixed width the learned one may take. Where every
    // slot costs a set-up, growing costs a set-up per slot as it goes, and the last ones
    // asked for are still being set up when the walk ends.
    double slower = 1.2;
  };
  const Case cases[] = {
      {"1 ms, hundreds at once", {milliseconds(1)}, 80000},
      {"1 ms, a server answering 12 at once", {milliseconds(1), 12}, 80000},
      {"1 ms, sessions opened ten a second",
       {milliseconds(1), SIZE_MAX, milliseconds(100)},
       80000,
       1.35},
      {"the same, 400k requests", {milliseconds(1), SIZE_MAX, milliseconds(100)}, 400000, 1.35},
      {"5 ms over a VPN, a server answering 24 at once", {milliseconds(5), 24}, 40000},
      {"0.3 ms, sessions opened fifty a second",
       {microseconds(300), SIZE_MAX, milliseconds(20)},
       80000,
       1.35},
  };
  for (const Case& c : cases) {
    const BestFixed best = bestFixed(c.share, c.requests);
    const ModelRun run = runModel(c.share, learnedWidth(kStartWidth, 1, 256), c.requests);
    EXPECT_LE(seconds(run.took), c.slower * seconds(best.took))
        << c.what << ": best fixed width " << best.width << " took " << seconds(best.took)
        << " s, the learned one " << seconds(run.took) << " s, ending at " << run.finalWidth;
    EXPECT_LE(run.sessions, 2 * std::max<std::size_t>(best.width, run.finalWidth) + 8) << c.what;
    if (best.width < 256) {
      EXPECT_GE(run.finalWidth * 4, best.width) << c.what << ", best " << best.width;
      EXPECT_LE(run.finalWidth, best.width * 4) << c.what << ", best " << best.width;
    }
  }
}

// Where every slot more brings its share of answers, slow start reaches the width that
// the plain 1 ms share needs within a few windows.
TEST(WidthControl, WidensFastWhileTheRateKeepsRising) {
  const ModelRun run = runModel({milliseconds(1)}, learnedWidth(kStartWidth, 1, 256), 80000);
  const auto wide = std::find_if(run.course.begin(), run.course.end(),
                                 [](const auto& step) { return step.second >= 64; });
  ASSERT_NE(wide, run.course.end());
  EXPECT_LT(wide->first, milliseconds(250));
  EXPECT_GE(run.finalWidth, 64u);
}

// A server that starts queueing a tenth of the way through, answering 8 at once and
// slower: the width comes down within a few windows, and the run stays near what the
// best fixed width does.
TEST(WidthControl, NarrowsWhenAnswersSlowDown) {
  ModelShare share;
  share.serves = 64;
  share.changeAt = milliseconds(400);
  share.laterLatency = milliseconds(2);
  share.laterServes = 8;
  const ModelRun run = runModel(share, learnedWidth(kStartWidth, 1, 256), 80000);
  const auto at = [&](nanoseconds t) {
    return std::find_if(run.course.begin(), run.course.end(),
                        [&](const auto& step) { return step.first >= t; })
        ->second;
  };
  EXPECT_GE(at(milliseconds(390)), 32u);
  EXPECT_LE(at(milliseconds(600)), 16u);
  const BestFixed best = bestFixed(share, 80000);
  EXPECT_LE(seconds(run.took), 1.2 * seconds(best.took)) << "best fixed width " << best.width;
}

// A slot with nothing to do holds up no growth; one that has not answered does.
TEST(WidthControl, ASlotWithNothingToDoCountsAsTakenUp) {
  WidthControl c = learnedWidth(4, 1, 256);
  nanoseconds now{0};
  const auto window = [&](std::size_t slots) {
    for (int i = 0; i < 40; ++i) {
      now += microseconds(500);
      for (std::size_t slot = 0; slot < slots; ++slot) onAnswers(c, 1, milliseconds(1), now, slot);
    }
  };
  // Slot 3 never answers: the width holds, and after three windows slow start is over.
  for (int i = 0; i < 3; ++i) window(3);
  EXPECT_EQ(allowed(c), 4u);
  onIdle(c, 3);
  window(3);
  EXPECT_EQ(allowed(c), 5u);
  window(5);
  EXPECT_GT(allowed(c), 5u);
}

TEST(WidthControl, StaysWithinItsBounds) {
  const ModelRun narrow = runModel({milliseconds(1), 2}, learnedWidth(kStartWidth, 3, 256), 20000);
  for (const auto& step : narrow.course) ASSERT_GE(step.second, 3u);
  const ModelRun capped = runModel({milliseconds(1)}, learnedWidth(kStartWidth, 1, 20), 40000);
  for (const auto& step : capped.course) ASSERT_LE(step.second, 20u);
  EXPECT_EQ(capped.widest, 20u);
  // Past the soft cap only a steeply rising rate widens: a server that takes 80 at
  // once is not given 256.
  const ModelRun soft = runModel({milliseconds(1), 80}, learnedWidth(kStartWidth, 1, 256), 80000);
  EXPECT_LE(soft.widest, 160u);
}

// A walk learns how long its growths take to be taken up: about a set-up for each slot
// added where sessions are set up one after the other, hardly anything where they cost
// nothing.
TEST(WidthControl, LearnsHowLongAGrowthTakesToBeTakenUp) {
  const ModelRun costly = runModel({milliseconds(1), SIZE_MAX, milliseconds(100)},
                                   learnedWidth(kStartWidth, 1, 256), 80000);
  EXPECT_GE(costly.ended.takeUp, milliseconds(400));
  const ModelRun free = runModel({milliseconds(1)}, learnedWidth(kStartWidth, 1, 256), 80000);
  EXPECT_GT(free.ended.takeUp, nanoseconds(0));
  EXPECT_LE(free.ended.takeUp, milliseconds(20));
}

// The slots at work on average over a window count each answer only for the part of its
// time the window saw: one answer that waited a second for its session says that one
// slot was at work, not a hundred.
TEST(WidthControl, TheSlotsAtWorkCountOnlyWhatTheWindowSaw) {
  WidthControl c = learnedWidth(4, 1, 256);
  nanoseconds now = milliseconds(1000);
  onAnswers(c, 1, milliseconds(1), now, 0);
  // Three slots answer every millisecond, the fourth once, after a second, in the second
  // window; the width holds meanwhile (one slot had not answered), and both windows end.
  for (int i = 0; i < 100; ++i) {
    now += milliseconds(1);
    for (std::size_t slot = 0; slot < 3; ++slot) onAnswers(c, 1, milliseconds(1), now, slot);
    if (i == 12) onAnswers(c, 1, milliseconds(1000), now, 3);
  }
  ASSERT_GE(c.windows, 2u);
  EXPECT_GT(c.mostAtWork, 2.5);
  EXPECT_LE(c.mostAtWork, 4.5);
}

// The deletions after a scan through a share that sets up a session in 100 ms: the
// scan's sessions are open, and the deletions go on from its width. With little work
// left, slots asked for would still be setting up when the rest is done, and the work
// would wait for them: the width does not grow. With much work left it does, as before.
TEST(WidthControl, GrowsOnlyWhileTheWorkLeftPaysForTheTakeUp) {
  ModelShare share{milliseconds(1), SIZE_MAX, milliseconds(100)};
  const ModelRun scan = runModel(share, learnedWidth(kStartWidth, 1, 256), 80000);
  share.openSessions = scan.finalWidth;
  const auto deletions = [&](std::uint64_t requests, bool tellWorkLeft) {
    return runModel(share, continuedWidth(scan.ended, 1, 256), requests, tellWorkLeft);
  };
  const ModelRun shortTold = deletions(15000, true);
  const ModelRun shortUntold = deletions(15000, false);
  EXPECT_EQ(shortTold.sessions, 0u) << "width " << scan.finalWidth;
  EXPECT_GT(shortUntold.sessions, 0u);
  EXPECT_LT(shortTold.took, shortUntold.took);
  const ModelRun longTold = deletions(400000, true);
  EXPECT_GT(longTold.widest, scan.finalWidth);
  EXPECT_LE(seconds(longTold.took), 1.05 * seconds(deletions(400000, false).took));
}

// What a walk learned carries over to the next over the same share: no slow start
// again, the width it ended at.
TEST(WidthControl, GoesOnFromWhatWasLearned) {
  ModelShare share{milliseconds(1), SIZE_MAX, milliseconds(100)};
  WidthControl first = learnedWidth(kStartWidth, 1, 256);
  const ModelRun scan = runModel(share, first, 80000);
  WidthControl learned = learnedWidth(scan.finalWidth, 1, 256);
  learned.baseline = milliseconds(1);
  const WidthControl next = continuedWidth(learned, 1, 256);
  EXPECT_EQ(next.phase, WidthControl::Phase::Steady);
  EXPECT_EQ(allowed(next), scan.finalWidth);
  EXPECT_EQ(next.baseline, milliseconds(1));
  EXPECT_EQ(allowed(continuedWidth(learned, 1, 6)), std::min<std::size_t>(6, scan.finalWidth));
  EXPECT_EQ(allowed(continuedWidth(fixedWidth(15), 1, 256)), 15u);
  EXPECT_FALSE(adapting(continuedWidth(fixedWidth(15), 1, 256)));
}

}  // namespace
}  // namespace fernhollow::app
