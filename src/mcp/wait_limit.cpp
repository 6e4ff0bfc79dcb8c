// The wait limit's thread: a timed wait on the clock it was given, then a
// wait for the job id.
#include "mcp/wait_limit.h"
namespace velmar::mcp {

WaitLimit::WaitLimit(platform::Cancellation& stop, const platform::Deadline& deadline,
                     std::chrono::milliseconds answerTime)
    : stop_(stop), clock_(deadline.On()) {
  if (deadline.Bounded()) {
    thread_ = std::thread([this, at = deadline.At() - answerTime] { run(at); });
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
  if (clock_->WaitUntil(lock, cv_, deadline, [this] { return done_; })) return;
  cv_.wait(lock, [this] { return done_ || jobKnown_; });
  if (done_) return;
  stop_.Cancel();
}

}  // namespace velmar::mcp
