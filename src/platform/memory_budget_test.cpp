// The shared byte budget under contention, its parts, and waits for bytes.
#include "platform/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/fake_clock.h"

namespace velmar::platform {
namespace {

// Checks a counted byte budget drawn on directly by threads, through shares that hold bytes for
// their owner, and through a part that also draws on a parent. Bytes taken lower what is left
// until they are given back, so the numbers in a test build on one another and its steps cannot be
// reordered. Calls meant to block run on a second thread, where a fake clock, a release or a
// returned turn ends them.
TEST(MemoryBudget, NeverGrantsMoreThanItHasEvenUnderContention) {
  MemoryBudget budget(1000);
  std::atomic<size_t> granted{0};
  std::vector<std::thread> takers;
  takers.reserve(8);
  // Eight threads ask for 8 * 100 * 3 = 2400 bytes, well past 1000, so refusals must occur
  // whatever the interleaving.
  for (int t = 0; t < 8; ++t) {
    takers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (budget.Take(3)) granted += 3;
      }
    });
  }
  for (auto& t : takers) t.join();
  EXPECT_EQ(granted.load(), 999u) << "333 takes of 3 fit, the 334th does not";
  // One byte is left after 999, so 2 is refused and 1 empties the budget.
  EXPECT_FALSE(budget.Take(2));
  EXPECT_TRUE(budget.Take(1));
  budget.Give(10);
  EXPECT_FALSE(budget.Take(11));
  EXPECT_TRUE(budget.Take(10));
}

TEST(MemoryShare, CoversInStepsHandsOverAndGivesBack) {
  auto budget = std::make_shared<MemoryBudget>(100);
  {
    MemoryShare a(budget);
    EXPECT_TRUE(a.Cover(5, 40));
    EXPECT_EQ(a.Held(), 40u) << "taken a whole step";
    EXPECT_TRUE(a.Cover(30, 40));
    EXPECT_EQ(a.Held(), 40u) << "already covered";
    // With 40 held, 60 are left; the missing 50 are taken, which leaves 10 for the checks below.
    EXPECT_TRUE(a.Cover(90, 40));
    EXPECT_EQ(a.Held(), 90u) << "a whole step no longer fits: exactly what is missing";
    EXPECT_FALSE(a.Cover(101, 40));
    EXPECT_EQ(a.Held(), 90u) << "a failed cover takes nothing";

    MemoryShare b(budget);
    EXPECT_EQ(a.MoveTo(b, 30), 30u);
    // The first move left 60 in a, so b ends up with all 90.
    EXPECT_EQ(a.MoveTo(b, 100), 60u) << "no more than it holds";
    EXPECT_EQ(budget->Left(), 10u) << "handing over touches no budget";
    MemoryShare other(std::make_shared<MemoryBudget>(100));
    EXPECT_EQ(b.MoveTo(other, 10), 0u) << "another budget's share takes nothing";

    MemoryShare c = std::move(b);
    EXPECT_EQ(c.Held(), 90u);
    c.Reset();
    // A full budget here also shows that neither a nor the moved-from b still counts any bytes.
    EXPECT_EQ(budget->Left(), 100u);
    // Leaves 20 bytes held at the end of the scope, so that the destructor has something to give
    // back.
    EXPECT_TRUE(c.Cover(20));
  }
  EXPECT_EQ(budget->Left(), 100u) << "destroyed shares give back what they held";
  MemoryShare uncounted;
  // A share made without a budget has nothing to run out of: any cover succeeds and nothing is
  // counted.
  EXPECT_TRUE(uncounted.Cover(SIZE_MAX));
  EXPECT_EQ(uncounted.Held(), 0u);
}

TEST(MemoryBudget, APartDrawsFromItsParentToo) {
  auto parent = std::make_shared<MemoryBudget>(100);
  MemoryBudget part(60, parent);
  EXPECT_EQ(part.Most(), 60u);
  EXPECT_EQ(MemoryBudget(200, parent).Most(), 100u) << "no more than the parent has";
  EXPECT_TRUE(part.Take(50));
  EXPECT_EQ(parent->Left(), 50u);
  // Drains the parent behind the part's back, so that the parent becomes the tighter limit.
  EXPECT_TRUE(parent->Take(45));
  EXPECT_FALSE(part.Take(10)) << "the part has 10 left, its parent only 5";
  EXPECT_EQ(part.Left(), 10u) << "a take the parent refused leaves the part as it was";
  EXPECT_TRUE(part.Take(5));
  // Raises both counts by 55: the part is whole again, while the parent still lacks the 45 taken
  // from it directly.
  part.Give(55);
  EXPECT_EQ(part.Left(), 60u);
  EXPECT_EQ(parent->Left(), 55u);
}

// What a wait for bytes comes to, and that a wait that fails keeps what the
// share held before.
TEST(MemoryShare, CoverWaitingEndsWithTheBytesOrWithWhatStoppedIt) {
  FakeClock clock;
  auto budget = std::make_shared<MemoryBudget>(100);
  MemoryShare other(budget);
  // 80 here and 10 below leave 10, so raising mine to 50 needs 40 and has to wait.
  ASSERT_TRUE(other.Cover(80));
  MemoryShare mine(budget);
  ASSERT_TRUE(mine.Cover(10));

  EXPECT_EQ(mine.CoverWaiting(101, 1, {}), Covered::Never) << "beyond the whole budget";
  Cancellation canceled;
  canceled.Cancel();
  EXPECT_EQ(mine.CoverWaiting(50, 1, {.Ctx = &canceled}), Covered::Canceled);
  // Fixed before the thread starts, so the wait times out whether the clock advances before or
  // during it.
  const Deadline soon = Deadline::In(std::chrono::milliseconds(5), clock);
  auto timedOut =
      std::async(std::launch::async, [&] { return mine.CoverWaiting(50, 1, {.Until = soon}); });
  clock.Advance(std::chrono::milliseconds(5));
  EXPECT_EQ(timedOut.get(), Covered::TimedOut);
  EXPECT_EQ(mine.Held(), 10u);
  EXPECT_EQ(budget->Left(), 10u);

  // Bytes given back by another holder end the wait.
  auto waited = std::async(std::launch::async, [&] { return mine.CoverWaiting(50, 1, {}); });
  // This pause is in real time; the fake clock stands still, and a timeout means the call is still
  // blocked.
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Frees 80, making 90 left; the waiter takes its 40 and 50 remain.
  other.Reset();
  EXPECT_EQ(waited.get(), Covered::Yes);
  EXPECT_EQ(mine.Held(), 50u);
  EXPECT_EQ(budget->Left(), 50u);
}

TEST(MemoryBudget, OneGrowTurnAtATime) {
  FakeClock clock;
  MemoryBudget budget(10);
  ASSERT_TRUE(budget.TakeGrowTurn({}, nullptr));
  Cancellation canceled;
  canceled.Cancel();
  // The turn is already held, so this call would block if the cancellation did not end it.
  EXPECT_FALSE(budget.TakeGrowTurn({}, &canceled));
  const Deadline soon = Deadline::In(std::chrono::milliseconds(5), clock);
  auto late = std::async(std::launch::async, [&] { return budget.TakeGrowTurn(soon, nullptr); });
  clock.Advance(std::chrono::milliseconds(5));
  EXPECT_FALSE(late.get());
  auto next = std::async(std::launch::async, [&] { return budget.TakeGrowTurn({}, nullptr); });
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  budget.GiveGrowTurn();
  EXPECT_TRUE(next.get());
  // Returns the turn that next has just taken, not the first one again.
  budget.GiveGrowTurn();
}

}  // namespace
}  // namespace velmar::platform
