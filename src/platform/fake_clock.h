// A clock for tests: time stands still until the test moves it with Advance,
// which wakes every thread waiting on this clock so that it sees the new time.
#pragma once

#include <algorithm>
#include <vector>

#include "platform/clock.h"

namespace velmar::platform {

class FakeClock : public Clock {
 public:
  // Starts at start: by default the clock's epoch, where NowMillis() is 0.
  explicit FakeClock(TimePoint start = TimePoint{}) : start_(start), now_(start) {}

  TimePoint Now() const override {
    std::lock_guard<std::mutex> g(mu_);
    return now_;
  }

  // The wall clock moves with Advance, from the Unix epoch at the clock's
  // start.
  std::chrono::system_clock::time_point WallNow() const override {
    std::lock_guard<std::mutex> g(mu_);
    return std::chrono::system_clock::time_point{} +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
  }

  // The waiter is on record while it waits, so that Advance can wake it
  // through the waiter's own mutex and condition variable. Before returning
  // it leaves the record and lets any Advance still waking it finish; that
  // Advance needs the caller's mutex, so the lock is let go for the moment.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 TimePoint deadline, const std::function<bool()>& stop) const override {
    Waiter self{lock.mutex(), &cv, deadline};
    {
      std::lock_guard<std::mutex> g(mu_);
      waiters_.push_back(&self);
    }
    changed_.notify_all();
    while (!stop() && Now() < deadline) cv.wait(lock);
    lock.unlock();
    {
      std::unique_lock<std::mutex> g(mu_);
      waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
      changed_.wait(g, [&self] { return self.Pins == 0; });
    }
    changed_.notify_all();
    lock.lock();
    return stop();
  }

  // Moves time on by d and wakes every waiter. Each is woken under its own
  // mutex: one that read the old time still holds that mutex until it waits,
  // so the wake-up cannot slip in between.
  void Advance(Duration d) {
    std::vector<Waiter*> woken;
    {
      std::lock_guard<std::mutex> g(mu_);
      now_ += d;
      for (Waiter* w : waiters_) {
        ++w->Pins;
        woken.push_back(w);
      }
    }
    for (Waiter* w : woken) {
      std::lock_guard<std::mutex> g(*w->Mu);
      w->Cv->notify_all();
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      for (Waiter* w : woken) --w->Pins;
    }
    changed_.notify_all();
  }

  // Waits, on real time up to limit, until exactly n threads wait on this
  // clock, each for a deadline still ahead: once a woken thread waits again
  // (or has left), it has done all that the time so far asked of it. False
  // when limit passed first.
  bool AwaitWaiters(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> g(mu_);
    return changed_.wait_for(g, limit, [&] {
      return waiters_.size() == n &&
             std::all_of(waiters_.begin(), waiters_.end(),
                         [&](const Waiter* w) { return w->Deadline > now_; });
    });
  }

 private:
  struct Waiter {
    std::mutex* Mu;
    std::condition_variable* Cv;
    TimePoint Deadline;
    int Pins = 0;  // Advance calls that are still to wake it
  };

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  const TimePoint start_;
  TimePoint now_;
  mutable std::vector<Waiter*> waiters_;
};

}  // namespace velmar::platform
