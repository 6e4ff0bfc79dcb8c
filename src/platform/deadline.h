// The deadline of one call: made once from the call's limit (--wait-timeout,
// wait_seconds, a check's few seconds) and handed to every request and wait
// of that call, each of which is bounded by the time left.
#pragma once

#include <chrono>

#include "platform/clock.h"

namespace velmar::platform {

class Deadline {
 public:
  // No limit: Left() is kForever and the deadline never passes.
  Deadline() = default;

  static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

  // limit from now on clock, which must outlive the deadline; a limit of
  // zero or less: no limit, on that clock all the same.
  static Deadline In(std::chrono::milliseconds limit, const Clock& clock = MonotonicClock());

  // A child deadline: the earlier of this one and limit from now, on this
  // deadline's clock (the monotonic clock when it was made without one); a
  // limit of zero or less: this deadline.
  Deadline Within(std::chrono::milliseconds limit) const;

  bool Bounded() const { return bounded_; }
  // The time left, rounded up to whole milliseconds so that a deadline not
  // yet passed never reads as zero; 0 once passed; kForever when unbounded.
  std::chrono::milliseconds Left() const;
  bool Passed() const { return Bounded() && clock_->Now() >= at_; }
  // When it passes, on its clock; meaningful only when Bounded().
  Clock::TimePoint At() const { return at_; }
  // The clock it counts on; null for Deadline().
  const Clock* On() const { return clock_; }

 private:
  const Clock* clock_ = nullptr;
  bool bounded_ = false;
  Clock::TimePoint at_{};
};

}  // namespace velmar::platform
