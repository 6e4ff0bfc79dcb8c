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

}  // namespace
}  // namespace velmar::platform
