// Tests of the MCP query call's wait limit on a fake clock: it stops the
// stream only once both the wait is over and the job is known, and finish()
// ends it without stopping anything.
#include "mcp/wait_limit.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fake_clock.h"

namespace velmar::mcp {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int64_t kWaitSec = 30;

// True once c is cancelled, within ten seconds of real time.
bool canceledSoon(const platform::Cancellation& c) {
  for (int i = 0; i < 10000 && !c.Canceled(); ++i) std::this_thread::sleep_for(milliseconds(1));
  return c.Canceled();
}

TEST(WaitLimit, StopsOnceTheWaitIsOverAndTheJobKnown) {
  const struct {
    const char* Name;
    bool JobFirst;  // the job is known from the start; else it comes last
    milliseconds Advance;
    milliseconds AnswerTime;  // left of the call's deadline after the wait
  } cases[] = {
      // The last millisecond of the wait is what stops it.
      {"job known before the wait is over", true, seconds(kWaitSec) - milliseconds(1),
       milliseconds(0)},
      // The job id is what stops it.
      {"wait over before the job is known", false, seconds(kWaitSec) + hours(1), milliseconds(0)},
      // The deadline lies a second later: the wait still ends at its own end.
      {"the answer's time is left of the deadline", true, seconds(kWaitSec) - milliseconds(1),
       seconds(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::FakeClock clock;
    platform::Cancellation stop;
    WaitLimit limit(stop, platform::Deadline::In(seconds(kWaitSec) + c.AnswerTime, clock),
                    c.AnswerTime);
    if (c.JobFirst) limit.jobKnown();
    ASSERT_TRUE(clock.AwaitWaiters(1));
    clock.Advance(c.Advance);
    // Done with the time so far: still in the timed wait, or past it.
    ASSERT_TRUE(clock.AwaitWaiters(c.JobFirst ? 1 : 0));
    EXPECT_FALSE(stop.Canceled());
    if (c.JobFirst) {
      clock.Advance(milliseconds(1));
    } else {
      limit.jobKnown();
    }
    ASSERT_TRUE(canceledSoon(stop));
    limit.finish();
  }
}

TEST(WaitLimit, FinishEndsItWithoutStopping) {
  const struct {
    const char* Name;
    bool JobKnown;
    milliseconds Advance;
    size_t Waiting;  // threads on the clock after the advance
  } cases[] = {
      {"within the wait, job known", true, seconds(kWaitSec) - milliseconds(1), 1},
      {"after the wait, job not known", false, seconds(kWaitSec), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    platform::FakeClock clock;
    platform::Cancellation stop;
    WaitLimit limit(stop, platform::Deadline::In(seconds(kWaitSec), clock));
    if (c.JobKnown) limit.jobKnown();
    ASSERT_TRUE(clock.AwaitWaiters(1));
    clock.Advance(c.Advance);
    ASSERT_TRUE(clock.AwaitWaiters(c.Waiting));
    limit.finish();
    EXPECT_FALSE(stop.Canceled());
  }
}

}  // namespace
}  // namespace velmar::mcp
