#include "base/deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fernhollow::base {
namespace {

using std::chrono::milliseconds;
using Clock = Deadline::Clock;

TEST(DeadlineTest, ADefaultOneNeverPasses) {
  const Deadline never;
  EXPECT_FALSE(never.passed());
  EXPECT_GT(never.left(), milliseconds(std::chrono::hours(24 * 365 * 100)));
}

TEST(DeadlineTest, OnePassedHasNothingLeft) {
  for (const Deadline passed :
       {Deadline(Clock::now()), Deadline(Clock::now() - milliseconds(5)),
        Deadline::after(milliseconds(-1)), Deadline(Clock::time_point::min())}) {
    EXPECT_TRUE(passed.passed());
    EXPECT_EQ(passed.left(), milliseconds::zero());
  }
}

// A wait as long as what is left ends at or after the deadline, never just before it:
// a part of a millisecond counts as a whole one.
TEST(DeadlineTest, AWaitForWhatIsLeftEndsAtTheDeadline) {
  for (const int microseconds : {100, 400, 900, 1300, 2700}) {
    const Deadline deadline(Clock::now() + std::chrono::microseconds(microseconds));
    std::this_thread::sleep_for(deadline.left());
    EXPECT_TRUE(deadline.passed()) << microseconds << " us";
  }
}

}  // namespace
}  // namespace fernhollow::base
