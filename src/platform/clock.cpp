// The real clock behind the seam: std::chrono::steady_clock and
// std::chrono::system_clock, waits on the condition variable itself.
#include "platform/clock.h"

namespace velmar::platform {

namespace {

class Monotonic : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() const override {
    return std::chrono::system_clock::now();
  }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 TimePoint deadline, const std::function<bool()>& stop) const override {
    return cv.wait_until(lock, deadline, stop);
  }
};

}  // namespace

const Clock& MonotonicClock() {
  static const Monotonic clock;
  return clock;
}

}  // namespace velmar::platform
