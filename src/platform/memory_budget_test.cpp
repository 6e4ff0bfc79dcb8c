// The shared byte budget under contention.
#include "platform/memory_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace velmar::platform {
namespace {

TEST(MemoryBudget, NeverGrantsMoreThanItHasEvenUnderContention) {
  MemoryBudget budget(1000);
  std::atomic<size_t> granted{0};
  std::vector<std::thread> takers;
  takers.reserve(8);
  for (int t = 0; t < 8; ++t) {
    takers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (budget.Take(3)) granted += 3;
      }
    });
  }
  for (auto& t : takers) t.join();
  EXPECT_EQ(granted.load(), 999u) << "333 takes of 3 fit, the 334th does not";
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
    EXPECT_TRUE(a.Cover(90, 40));
    EXPECT_EQ(a.Held(), 90u) << "a whole step no longer fits: exactly what is missing";
    EXPECT_FALSE(a.Cover(101, 40));
    EXPECT_EQ(a.Held(), 90u) << "a failed cover takes nothing";

    MemoryShare b(budget);
    EXPECT_EQ(a.MoveTo(b, 30), 30u);
    EXPECT_EQ(a.MoveTo(b, 100), 60u) << "no more than it holds";
    EXPECT_EQ(budget->Left(), 10u) << "handing over touches no budget";
    MemoryShare other(std::make_shared<MemoryBudget>(100));
    EXPECT_EQ(b.MoveTo(other, 10), 0u) << "another budget's share takes nothing";

    MemoryShare c = std::move(b);
    EXPECT_EQ(c.Held(), 90u);
    c.Reset();
    EXPECT_EQ(budget->Left(), 100u);
    EXPECT_TRUE(c.Cover(20));
  }
  EXPECT_EQ(budget->Left(), 100u) << "destroyed shares give back what they held";
  MemoryShare uncounted;
  EXPECT_TRUE(uncounted.Cover(SIZE_MAX));
  EXPECT_EQ(uncounted.Held(), 0u);
}

}  // namespace
}  // namespace velmar::platform
