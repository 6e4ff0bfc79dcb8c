// Tests of the clock seam: what a timed wait returns on either clock, and
// that the fake clock wakes its waiters, and only them, when it is moved.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/fake_clock.h"

namespace velmar::platform {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One thread waiting on a clock until a deadline or until Release().
class Waiting {
 public:
  Waiting(const Clock& clock, Clock::TimePoint deadline)
      : thread_([this, &clock, deadline] {
          std::unique_lock<std::mutex> lock(mu_);
          result_ = clock.WaitUntil(lock, cv_, deadline, [this] { return released_; });
          returned_ = true;
          cv_.notify_all();
        }) {}
  ~Waiting() {
    Release();
    thread_.join();
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // What WaitUntil returned, once it has returned within ten seconds.
  std::optional<bool> Returned() {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, seconds(10), [this] { return returned_; })) return std::nullopt;
    return result_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool returned_ = false;
  bool result_ = false;
  std::thread thread_;  // last: starts after everything above is ready
};

TEST(Clock, WaitUntilReturnsTheStopCondition) {
  FakeClock fake;
  const struct {
    const char* Name;
    const Clock* On;
    bool Stop;
    bool DeadlinePassed;
  } cases[] = {
      {"monotonic, stopped before the deadline", &MonotonicClock(), true, false},
      {"monotonic, deadline passed", &MonotonicClock(), false, true},
      {"fake, stopped before the deadline", &fake, true, false},
      {"fake, deadline passed", &fake, false, true},
      {"fake, stopped and deadline passed", &fake, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mu);
    const auto now = c.On->Now();
    const auto deadline = c.DeadlinePassed ? now - milliseconds(1) : now + hours(1);
    EXPECT_EQ(c.On->WaitUntil(lock, cv, deadline, [&c] { return c.Stop; }), c.Stop);
    EXPECT_TRUE(lock.owns_lock());
  }
}

TEST(FakeClock, AdvanceWakesAWaiterOnceItsDeadlineIsReached) {
  FakeClock clock;
  const auto start = clock.Now();
  Waiting w(clock, start + seconds(10));
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(seconds(10) - milliseconds(1));
  // Still waiting, for a deadline that is still ahead.
  EXPECT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(milliseconds(1));
  EXPECT_EQ(w.Returned(), std::optional<bool>(false));
  EXPECT_TRUE(clock.AwaitWaiters(0));
  EXPECT_EQ(clock.Now(), start + seconds(10));
  EXPECT_EQ(clock.NowMillis(), 10000);
}

TEST(FakeClock, StopEndsAWaitWithoutTimeMoving) {
  FakeClock clock;
  const auto start = clock.Now();
  Waiting w(clock, start + hours(1));
  ASSERT_TRUE(clock.AwaitWaiters(1));
  w.Release();
  EXPECT_EQ(w.Returned(), std::optional<bool>(true));
  EXPECT_TRUE(clock.AwaitWaiters(0));
  EXPECT_EQ(clock.Now(), start);
}

// Each wait uses a mutex and condition variable that end with it, while
// another thread keeps moving the clock: Advance must be done with a waiter's
// mutex and condition variable before the wait returns. The sanitizer builds
// report any use after the wait.
TEST(FakeClock, AWaiterLeavesWhileTheClockMoves) {
  FakeClock clock;
  std::atomic<bool> done{false};
  std::thread mover([&] {
    while (!done.load()) {
      clock.Advance(milliseconds(1));
      std::this_thread::yield();
    }
  });
  int early = 0;
  for (int i = 0; i < 500; ++i) {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mu);
    const auto deadline = clock.Now() + milliseconds(1);
    if (clock.WaitUntil(lock, cv, deadline, [] { return false; }) || clock.Now() < deadline) {
      ++early;
    }
  }
  done.store(true);
  mover.join();
  EXPECT_EQ(early, 0);
}

}  // namespace
}  // namespace velmar::platform
