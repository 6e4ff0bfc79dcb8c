// Tests of a cancellation tree: a parent's cancel reaches every child, also
// one made after it and one blocked on its wake descriptor, and a child's
// cancel stays its own.
#include "platform/cancellation.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <thread>
#include <vector>

namespace velmar::platform {
namespace {

bool readable(const Cancellation& c) {
  pollfd p{c.WakeFd(), POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(Cancellation, AParentReachesItsChildrenAndNeverTheOtherWayRound) {
  Cancellation call;
  Cancellation stream(call);
  Cancellation follow(call);
  Cancellation poll(follow);
  stream.Cancel();
  EXPECT_TRUE(stream.Canceled());
  EXPECT_TRUE(readable(stream));
  EXPECT_FALSE(call.Canceled()) << "a child's cancel does not reach its parent";
  EXPECT_FALSE(follow.Canceled()) << "nor its siblings";
  EXPECT_FALSE(readable(call));
  EXPECT_FALSE(readable(follow));
  call.Cancel();
  for (const Cancellation* c : {&call, &stream, &follow, &poll}) {
    EXPECT_TRUE(c->Canceled());
    EXPECT_TRUE(readable(*c)) << "every descendant wakes";
  }
  Cancellation late(call);
  EXPECT_TRUE(late.Canceled()) << "a child of a cancelled parent is born cancelled";
  EXPECT_TRUE(readable(late));
}

TEST(Cancellation, ChildrenBeyondTheWokenOnesStillSeeTheirParent) {
  Cancellation call;
  std::vector<std::unique_ptr<Cancellation>> children;
  children.reserve(12);
  for (int i = 0; i < 12; ++i) children.push_back(std::make_unique<Cancellation>(call));
  // A slot freed by a child that ended is taken by the next.
  children[3].reset();
  Cancellation next(call);
  call.Cancel();
  EXPECT_TRUE(readable(next));
  for (const auto& c : children) {
    if (c) {
      EXPECT_TRUE(c->Canceled());
    }
  }
}

TEST(Cancellation, AParentCancelledFromAnotherThreadWakesAChildBlockedOnItsDescriptor) {
  Cancellation call;
  Cancellation stream(call);
  std::thread canceller([&call] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    call.Cancel();
  });
  pollfd p{stream.WakeFd(), POLLIN, 0};
  const int n = ::poll(&p, 1, 10000);
  canceller.join();
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(stream.Canceled());
}

// Children come and go while the parent is cancelled from another thread:
// none is woken after it is gone (the sanitizer builds see that).
TEST(Cancellation, ChildrenMayEndWhileTheirParentIsCancelled) {
  for (int round = 0; round < 50; ++round) {
    Cancellation call;
    std::thread canceller([&call] { call.Cancel(); });
    for (int i = 0; i < 20; ++i) {
      Cancellation child(call);
      (void)child.Canceled();
    }
    canceller.join();
    Cancellation after(call);
    EXPECT_TRUE(after.Canceled());
  }
}

}  // namespace
}  // namespace velmar::platform
