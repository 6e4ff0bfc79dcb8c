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

}  // namespace
}  // namespace velmar::platform
