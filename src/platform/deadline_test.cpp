// Tests of the deadline of a call: its countdown on the clock seam, and no
// limit.
#include "platform/deadline.h"

#include <gtest/gtest.h>

#include "platform/fake_clock.h"

namespace velmar::platform {
namespace {

using std::chrono::milliseconds;

TEST(Deadline, CountsDownOnItsClockAndStaysPassed) {
  FakeClock clock;
  const Deadline d = Deadline::In(milliseconds{3000}, clock);
  ASSERT_TRUE(d.Bounded());
  EXPECT_EQ(d.Left(), milliseconds{3000});
  clock.Advance(std::chrono::microseconds{2999500});
  EXPECT_EQ(d.Left(), milliseconds{1}) << "a deadline not yet passed never reads as zero";
  EXPECT_FALSE(d.Passed());
  clock.Advance(milliseconds{1});
  EXPECT_TRUE(d.Passed());
  EXPECT_EQ(d.Left(), milliseconds{0});
  clock.Advance(milliseconds{5000});
  EXPECT_EQ(d.Left(), milliseconds{0});
}

TEST(Deadline, NoLimitNeverPasses) {
  for (const milliseconds limit : {milliseconds{0}, milliseconds{-5}}) {
    const Deadline d = Deadline::In(limit);
    EXPECT_FALSE(d.Bounded());
    EXPECT_FALSE(d.Passed());
    EXPECT_EQ(d.Left(), Deadline::kForever);
  }
}

// A child deadline is the earlier of its parent and its own limit, counted on
// the parent's clock, so a short look inside a call never outlives the call.
TEST(Deadline, AChildNeverOutlivesItsParentAndCountsOnItsClock) {
  FakeClock clock;
  const Deadline call = Deadline::In(milliseconds{5000}, clock);
  const struct {
    const char* Name;
    Deadline Parent;
    milliseconds Limit;
    bool Bounded;
    milliseconds Left;
  } cases[] = {
      {"shorter than the call", call, milliseconds{2000}, true, milliseconds{2000}},
      {"longer than the call", call, milliseconds{9000}, true, milliseconds{5000}},
      {"no limit of its own", call, milliseconds{0}, true, milliseconds{5000}},
      {"a call without a limit", Deadline::In(milliseconds{0}, clock), milliseconds{2000}, true,
       milliseconds{2000}},
      {"neither has a limit", Deadline::In(milliseconds{0}, clock), milliseconds{0}, false,
       Deadline::kForever},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Deadline child = c.Parent.Within(c.Limit);
    EXPECT_EQ(child.On(), &clock);
    EXPECT_EQ(child.Bounded(), c.Bounded);
    EXPECT_EQ(child.Left(), c.Left);
  }
  // Time passes for the child on the call's clock.
  const Deadline child = call.Within(milliseconds{2000});
  clock.Advance(milliseconds{2000});
  EXPECT_TRUE(child.Passed());
  EXPECT_FALSE(call.Passed());
}

}  // namespace
}  // namespace velmar::platform
