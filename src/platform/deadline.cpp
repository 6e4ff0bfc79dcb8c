// The deadline of one call, on the clock seam.
#include "platform/deadline.h"

namespace velmar::platform {

Deadline Deadline::In(std::chrono::milliseconds limit, const Clock& clock) {
  Deadline d;
  if (limit.count() <= 0) return d;
  d.clock_ = &clock;
  d.at_ = clock.Now() + limit;
  return d;
}

std::chrono::milliseconds Deadline::Left() const {
  if (!Bounded()) return kForever;
  const Clock::Duration left = at_ - clock_->Now();
  if (left <= Clock::Duration::zero()) return std::chrono::milliseconds{0};
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

}  // namespace velmar::platform
