// The clock seam: monotonic time, the wall clock and timed waits go through
// Clock, so that a watchdog, a deadline or a time stamp can run on a fake
// clock that a test moves by hand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace velmar::platform {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // The current time; it never goes back, whatever the wall clock does.
  virtual TimePoint Now() const = 0;

  // Waits on cv, with lock held on entry and on return, until stop() holds
  // or Now() has reached deadline; returns stop() as last seen under the
  // lock. Whoever makes stop() true does so under the lock's mutex and then
  // notifies cv.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         TimePoint deadline, const std::function<bool()>& stop) const = 0;

  // The wall clock, for times that are shown or sent (a task's creation);
  // it may step. Never used to measure a span.
  virtual std::chrono::system_clock::time_point WallNow() const = 0;

  // WallNow() in whole milliseconds since the Unix epoch.
  int64_t WallMillis() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(WallNow().time_since_epoch())
        .count();
  }

  // Now() in whole milliseconds since the clock's own epoch, for a time kept
  // in an atomic.
  int64_t NowMillis() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
  }
};

// The process's monotonic clock (std::chrono::steady_clock).
const Clock& MonotonicClock();

}  // namespace velmar::platform
