// A moment on the monotonic clock by which a wait must be over, so that setting the wall
// clock neither shortens nor stretches it.
#pragma once

#include <chrono>

namespace fernhollow::base {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // Never passes.
  Deadline() = default;
  explicit Deadline(Clock::time_point at) : at_(at) {}

  static Deadline after(std::chrono::milliseconds duration) {
    return Deadline(Clock::now() + duration);
  }

  Clock::time_point at() const { return at_; }
  bool passed() const { return Clock::now() >= at_; }

  // The time left, rounded up to whole milliseconds, so that a wait of that length ends
  // at or after the deadline, never just before it; zero once it has passed.
  std::chrono::milliseconds left() const {
    const Clock::time_point now = Clock::now();
    if (now >= at_) return std::chrono::milliseconds::zero();
    return std::chrono::ceil<std::chrono::milliseconds>(at_ - now);
  }

 private:
  Clock::time_point at_ = Clock::time_point::max();
};

}  // namespace fernhollow::base
