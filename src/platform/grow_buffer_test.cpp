#include "platform/grow_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar::platform {
namespace {

// The same contract on the heap (small capacity) and in a reserved mapping;
// on the heap, growing past the first allocation too.
TEST(GrowBuffer, AppendsUpToItsCapacityAndKeepsBytesThroughMoves) {
  for (size_t capacity : {size_t{64}, size_t{1000}, size_t{8} << 20}) {
    SCOPED_TRACE(capacity);
    GrowBuffer b(capacity);
    EXPECT_TRUE(b.Empty());
    ASSERT_TRUE(b.Append("[1"));
    ASSERT_TRUE(b.Append(std::string_view("\0,2]", 4)));
    EXPECT_EQ(b.View(), std::string_view("[1\0,2]", 6));
    b.Shrink(1);
    EXPECT_EQ(b.View(), std::string_view("[1\0,2", 5));

    // A piece that does not fit is refused whole; one that fills it exactly is taken.
    const std::string rest(capacity - b.Size(), 'x');
    EXPECT_FALSE(b.Append(rest + "y"));
    EXPECT_EQ(b.Size(), 5u);
    EXPECT_TRUE(b.Append(rest));
    EXPECT_EQ(b.Size(), capacity);
    EXPECT_FALSE(b.Append("z"));
    EXPECT_TRUE(b.Append(""));

    // A move leaves the bytes where they are.
    const char* at = b.View().data();
    GrowBuffer moved(std::move(b));
    EXPECT_EQ(moved.View().data(), at);
    EXPECT_EQ(moved.Size(), capacity);
    EXPECT_EQ(moved.View().substr(0, 5), std::string_view("[1\0,2", 5));
    EXPECT_EQ(moved.View().back(), 'x');
    GrowBuffer assigned(16);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.View().data(), at);
    EXPECT_EQ(assigned.Size(), capacity);
    assigned.Shrink(capacity + 1);
    EXPECT_TRUE(assigned.Empty());
    EXPECT_TRUE(assigned.Append("again"));
    EXPECT_EQ(assigned.View(), "again");
  }
}

// A counted buffer covers every byte it holds before it appends it, in
// steps, and its share travels with its bytes until the buffer goes.
TEST(GrowBuffer, CountedBufferHoldsItsShareOfTheBudget) {
  const size_t step = GrowBuffer::kShareStep;
  auto budget = std::make_shared<MemoryBudget>(3 * step);
  MemoryShare other(budget);
  ASSERT_TRUE(other.Cover(step));
  {
    GrowBuffer b(8 * step, budget);
    ASSERT_TRUE(b.Append("x"));
    EXPECT_EQ(b.Held(), step);
    ASSERT_TRUE(b.Append(std::string(step, 'y')));
    EXPECT_EQ(b.Held(), 2 * step);
    EXPECT_EQ(budget->Left(), 0u);
    EXPECT_FALSE(b.Append(std::string(step, 'z'))) << "the budget has no room left";
    EXPECT_EQ(b.Size(), step + 1) << "a refused piece appends nothing";
    EXPECT_EQ(b.Reserve(9 * step, {}), Covered::Never) << "beyond the whole budget";

    GrowBuffer moved(std::move(b));
    EXPECT_EQ(moved.Held(), 2 * step);
    other.Reset();
    EXPECT_EQ(moved.Reserve(3 * step, {}), Covered::Yes);
    EXPECT_TRUE(moved.Append(std::string(step, 'z')));
    EXPECT_EQ(budget->Left(), 0u);
  }
  EXPECT_EQ(budget->Left(), 3 * step) << "a buffer gives its share back when it goes";
}

}  // namespace
}  // namespace velmar::platform
