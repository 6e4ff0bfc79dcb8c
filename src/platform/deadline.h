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
  // zero or less: no limit.
  static Deadline In(std::chrono::milliseconds limit, const Clock& clock = MonotonicClock());

  bool Bounded() const { return clock_ != nullptr; }
  // The time left, rounded up to whole milliseconds so that a deadline not
  // yet passed never reads as zero; 0 once passed; kForever when unbounded.
  std::chrono::milliseconds Left() const;
  bool Passed() const { return Bounded() && clock_->Now() >= at_; }
  // When it passes, on its clock; meaningful only when Bounded().
  Clock::TimePoint At() const { return at_; }
  const Clock* On() const { return clock_; }

 private:
  const Clock* clock_ = nullptr;
  Clock::TimePoint at_{};
};

}  // namespace velmar::platform
