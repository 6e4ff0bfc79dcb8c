// Tests of velmar_result's wait on a fake clock: a running job is read again
// every interval until it ends, the wait runs out or the call is cancelled.
#include "cmd/mcp_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "cmd/classify.h"
#include "platform/fake_clock.h"

namespace velmar::cmd {
namespace {

using std::chrono::milliseconds;

TEST(WaitForJob, ReadsAgainEachIntervalUntilTheJobEndsOrTheWaitRunsOut) {
  const struct {
    const char* name;
    int64_t waitSec;
    int runningReads;                 // reads that find the job still running
    std::vector<int64_t> wantReadMs;  // when each read happened
    bool wantDone;
  } cases[] = {
      {"no wait reads once", 0, 5, {0}, false},
      {"ends within the wait", 10, 2, {0, 2000, 4000}, true},
      {"done at once", 10, 0, {0}, true},
      {"wait runs out between reads", 3, 9, {0, 2000, 3000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeClock clock;
    std::vector<int64_t> readMs;
    auto read = [&]() -> Outcome {
      readMs.push_back(clock.NowMillis());
      if (static_cast<int>(readMs.size()) <= c.runningReads) {
        return failure("result", ErrorCategory::ResultNotReady, "later");
      }
      return ResultDocument{"j", "[]", "{}"};
    };
    std::atomic<bool> over{false};
    std::optional<ErrorCategory> got;
    std::thread t([&] {
      got = waitForJob(read, c.waitSec, 2000, clock, nullptr).Category();
      over = true;
    });
    while (!over) {
      if (clock.AwaitWaiters(1, milliseconds(50))) clock.Advance(milliseconds(100));
    }
    t.join();
    EXPECT_EQ(readMs, c.wantReadMs);
    EXPECT_EQ(!got.has_value(), c.wantDone);
  }
}

TEST(WaitForJob, CancellingEndsTheWaitWithTheLastRead) {
  platform::FakeClock clock;
  client::Cancellation stop;
  int reads = 0;
  auto read = [&]() -> Outcome {
    ++reads;
    return failure("result", ErrorCategory::ResultNotReady, "later");
  };
  std::optional<ErrorCategory> got;
  std::thread t([&] { got = waitForJob(read, 60, 2000, clock, &stop).Category(); });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  stop.Cancel();
  clock.Advance(milliseconds(100));
  t.join();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(got, ErrorCategory::ResultNotReady);
}

}  // namespace
}  // namespace velmar::cmd
