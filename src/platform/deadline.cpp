// The deadline of one call, on the clock seam.
#include "platform/deadline.h"

namespace velmar::platform {

Deadline Deadline::In(std::chrono::milliseconds limit, const Clock& clock) {
  Deadline d;
  d.clock_ = &clock;
  // clock_ is already set here, so a child made by Within from an unbounded deadline still counts
  // on the same clock.
  if (limit.count() <= 0) return d;
  d.bounded_ = true;
  d.at_ = clock.Now() + limit;
  return d;
}

Deadline Deadline::Within(std::chrono::milliseconds limit) const {
  if (limit.count() <= 0) return *this;
  Deadline child = In(limit, clock_ != nullptr ? *clock_ : MonotonicClock());
  // Both times are on one clock: with 5 s left, a limit of 9 s is cut to 5 s and one of 2 s stays.
  if (bounded_ && at_ < child.at_) child.at_ = at_;
  return child;
}

std::chrono::milliseconds Deadline::Left() const {
  if (!Bounded()) return kForever;
  const Clock::Duration left = at_ - clock_->Now();
  if (left <= Clock::Duration::zero()) return std::chrono::milliseconds{0};
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

}  // namespace velmar::platform
