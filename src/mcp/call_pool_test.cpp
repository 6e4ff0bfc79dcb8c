// Tests of the call pool: the refusals when it is full, the dropped answer
// of a cancelled or detached call, and the end that cancels and waits.
#include "mcp/call_pool.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace velmar::mcp {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Blocks until the call is cancelled, at most ten seconds.
void awaitCancel(const RunningCall& call) {
  pollfd p{call.Stop.WakeFd(), POLLIN, 0};
  (void)poll(&p, 1, 10000);
}

// Work that waits to be cancelled and then answers by counting.
CallPool::Work cancellable(std::atomic<int>* answered) {
  return [answered](const std::shared_ptr<RunningCall>& call) -> CallPool::Answer {
    awaitCancel(*call);
    return [answered] { ++*answered; };
  };
}

TEST(CallPool, RefusesBeyondItsLimit) {
  auto none = std::make_shared<CallPool>(0, 0);
  auto refused = none->spawn("1", cancellable(nullptr));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Code, ErrorCode::LocalResource);
  EXPECT_EQ(refused->Message,
            "Local resource exhausted: the open-file limit leaves no room for a call");

  std::atomic<int> answered{0};
  auto pool = std::make_shared<CallPool>(1, 0);
  ASSERT_FALSE(pool->spawn("1", cancellable(&answered)));
  EXPECT_TRUE(pool->inFlight("1"));
  refused = pool->spawn("2", cancellable(&answered));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Code, ErrorCode::Busy);
  EXPECT_EQ(refused->Message,
            "Server busy: 1 calls are in flight; retry once one has been answered");
  EXPECT_FALSE(pool->inFlight("2"));

  platform::StringWriter err;
  pool->shutdown(seconds(10), err);
  // The end cancels the running call; its answer still goes out.
  EXPECT_EQ(answered.load(), 1);
  EXPECT_EQ(err.Text(), "");
}

TEST(CallPool, CancelledOrDetachedCallsAreNotAnswered) {
  std::atomic<int> answered{0};
  auto pool = std::make_shared<CallPool>(4, 4);
  ASSERT_FALSE(pool->spawn("c", cancellable(&answered)));
  pool->cancel("c");  // the host's cancellation stops the call and drops its answer

  std::shared_ptr<RunningCall> detached;
  std::atomic<bool> ready{false};
  ASSERT_FALSE(pool->spawn("d", [&](const std::shared_ptr<RunningCall>& call) -> CallPool::Answer {
    detached = call;
    ready = true;
    awaitCancel(*call);
    return [&answered] { ++answered; };
  }));
  while (!ready) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(pool->detach("d", detached), CallPool::Detach::Done);
  EXPECT_FALSE(pool->inFlight("d"));  // the id is free for a new request
  pool->cancel("d");                  // and no longer names the detached call
  EXPECT_FALSE(detached->Stop.Canceled());

  platform::StringWriter err;
  pool->shutdown(seconds(10), err);
  EXPECT_TRUE(detached->Stop.Canceled());
  EXPECT_EQ(answered.load(), 0);
  EXPECT_EQ(err.Text(), "");
}

TEST(CallPool, ACancelledCallCannotBeDetached) {
  auto pool = std::make_shared<CallPool>(4, 4);
  std::shared_ptr<RunningCall> call;
  std::atomic<bool> ready{false};
  std::atomic<CallPool::Detach> detached{CallPool::Detach::Done};
  ASSERT_FALSE(pool->spawn("1", [&](const std::shared_ptr<RunningCall>& c) -> CallPool::Answer {
    call = c;
    ready = true;
    awaitCancel(*c);
    detached = pool->detach("1", c);
    return nullptr;
  }));
  while (!ready) std::this_thread::sleep_for(milliseconds(1));
  pool->cancel("1");
  platform::StringWriter err;
  pool->shutdown(seconds(10), err);
  EXPECT_EQ(detached.load(), CallPool::Detach::Cancelled);
}

// Work that hands its call out, then waits to be cancelled and answers by
// counting.
CallPool::Work handingOut(std::shared_ptr<RunningCall>* out, std::atomic<bool>* ready,
                          std::atomic<int>* answered) {
  return [=](const std::shared_ptr<RunningCall>& call) -> CallPool::Answer {
    *out = call;
    *ready = true;
    awaitCancel(*call);
    return [answered] { ++*answered; };
  };
}

TEST(CallPool, DetachedCallsHoldNoCallSlotAndHaveTheirOwnBound) {
  std::atomic<int> answered{0};
  auto pool = std::make_shared<CallPool>(1, 1);
  std::shared_ptr<RunningCall> first, second;
  std::atomic<bool> firstReady{false}, secondReady{false};
  ASSERT_FALSE(pool->spawn("1", handingOut(&first, &firstReady, &answered)));
  while (!firstReady) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_EQ(pool->detach("1", first), CallPool::Detach::Done);
  // The answered call runs on, but the one call slot is free again.
  ASSERT_FALSE(pool->spawn("2", handingOut(&second, &secondReady, &answered)));
  while (!secondReady) std::this_thread::sleep_for(milliseconds(1));
  auto refused = pool->spawn("3", cancellable(&answered));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Code, ErrorCode::Busy);
  // The one task slot is taken: the second call stays a call and is answered.
  EXPECT_EQ(pool->detach("2", second), CallPool::Detach::Full);
  EXPECT_TRUE(pool->inFlight("2"));
  platform::StringWriter err;
  pool->shutdown(seconds(10), err);
  EXPECT_EQ(answered.load(), 1);
}

TEST(CallPool, TheEndLeavesCallsThatOverrunTheGrace) {
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
  auto pool = std::make_shared<CallPool>(4, 4);
  ASSERT_FALSE(pool->spawn("1", [&](const std::shared_ptr<RunningCall>&) -> CallPool::Answer {
    while (!release) std::this_thread::sleep_for(milliseconds(1));
    return [&ended] { ended = true; };
  }));
  platform::StringWriter err;
  pool->shutdown(milliseconds(50), err);
  EXPECT_EQ(err.Text(), "[velmar] mcp: 1 个调用未及时结束，直接退出\n");
  // The call's thread runs on, detached, and still answers.
  release = true;
  for (int i = 0; i < 10000 && !ended; ++i) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace velmar::mcp
