// The shared byte budget under contention.
#include "platform/memory_budget.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmar::platform
