// The wait limit's thread: a timed wait on the clock it was given, then a
// wait for the job id.
#include "mcp/wait_limit.h"

#include "service/limits.h"

namespace velmar::mcp {

WaitLimit::WaitLimit(client::Cancellation& stop, int64_t waitSec, const platform::Clock& clock)
    : stop_(stop), clock_(clock) {
  if (waitSec > 0) {
    thread_ = std::thread(
        [this, deadline = clock.Now() + service::secondsToMs(waitSec)] { run(deadline); });
  }
}

WaitLimit::~WaitLimit() { finish(); }

void WaitLimit::jobKnown() {
  std::lock_guard<std::mutex> lock(mu_);
  jobKnown_ = true;
  cv_.notify_all();
}

void WaitLimit::finish() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WaitLimit::run(platform::Clock::TimePoint deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  if (clock_.WaitUntil(lock, cv_, deadline, [this] { return done_; })) return;
  cv_.wait(lock, [this] { return done_ || jobKnown_; });
  if (done_) return;
  fired_.store(true);
  stop_.Cancel();
}

}  // namespace velmar::mcp
