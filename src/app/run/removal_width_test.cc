#include <gtest/gtest.h>

#include <chrono>

#include "app/run/removal_ahead.h"
#include "app/tree/width_control.h"

namespace fernhollow::app {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// A scan that learned `width` and whose last window answered `rate` a second, the
// quickest at `baseline` each.
WidthControl scanThatLearned(std::size_t width, double rate, nanoseconds baseline,
                             double mostAtWork = 0) {
  WidthControl c = learnedWidth(width, 1, 256);
  c.rate = rate;
  c.baseline = baseline;
  c.mostAtWork = mostAtWork;
  return c;
}

// The deletions start from no more than twice what the share answered side by side nor
// more than the scan kept at work, never above what the scan came to nor below a slow
// start's first width; a fixed width stays as it is.
TEST(DeletionStart, FollowsWhatTheShareAnsweredSideBySide) {
  struct Case {
    const char* what;
    WidthControl scan;
    std::size_t start;
  };
  const Case cases[] = {
      {"10 side by side of 72 allowed", scanThatLearned(72, 10000, milliseconds(1)), 20},
      {"a width that was all at work", scanThatLearned(16, 64000, milliseconds(1)), 16},
      {"hardly anything side by side", scanThatLearned(72, 500, milliseconds(1)), kStartWidth},
      {"a scan that stayed below the first width", scanThatLearned(2, 100, milliseconds(1)), 2},
      {"0.3 ms answers", scanThatLearned(200, 100000, microseconds(300)), 60},
      {"no window measured", learnedWidth(48, 1, 256), 48},
      // Answers slower than the quickest: the slots at work were more than the rate
      // at the quickest answers shows, and the start keeps within them.
      {"at most 12.5 at work", scanThatLearned(72, 10000, milliseconds(1), 12.5), 13},
      {"more at work than side by side", scanThatLearned(72, 10000, milliseconds(1), 40), 20},
      {"hardly any at work", scanThatLearned(72, 10000, milliseconds(1), 1.5), kStartWidth},
      {"a fixed width", fixedWidth(200), 200},
  };
  for (const Case& c : cases) EXPECT_EQ(deletionStart(c.scan), c.start) << c.what;
}

// Lines run ahead of the outcomes by two parts a slot allowed and two more, never fewer
// than two parts (a part's helper waits for all its lines) nor more than the window.
TEST(DeletionStart, LinesAheadFollowTheWidthWithinTheWindow) {
  RemovalWidth width;
  width.part = 4;
  width.partsAhead = 256;
  EXPECT_EQ(linesAheadFor(width, 0), 8u);
  EXPECT_EQ(linesAheadFor(width, 1), 16u);
  EXPECT_EQ(linesAheadFor(width, 20), 168u);
  EXPECT_EQ(linesAheadFor(width, 200), width.window());
  width.partsAhead = 1;
  EXPECT_EQ(linesAheadFor(width, 20), 8u);
}

}  // namespace
}  // namespace fernhollow::app
